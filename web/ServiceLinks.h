#pragma once

#include <juce_core/juce_core.h>

/**
    Links that the web service hands out, and the local files they are downloaded to.

    Every part of the product finds a downloaded file through getLocalFileForUrl, so a file that
    is already on disk is found again and only what is missing gets downloaded:

    | link                                                   | local file                                      |
    |--------------------------------------------------------|-------------------------------------------------|
    | "presets/download_preset/", product_name "SFZ"         | sampleBanksFolder / preset_name                 |
    | "presets/download_preset/", any other product_name     | presetsFolder / product_name / preset_name.fx   |
    | an address containing "audio-market"                   | downloadsFolder / "API" / the link's path        |
    | any other address                                      | downloadsFolder / the link's path                |

    (the first two rows: the service base URL followed by that endpoint.) A link's path is the
    part after its host, without query and anchor, with both separators accepted and its
    %-escapes and "+" decoded; its folders become folders. A preview ("..._p.mp3") gives way to
    the full clip of the same name in the same folder when one is on disk, trying the audio file
    extensions in their order.

    The names in a link come from the network. A name that would lead outside its folder ("..",
    an absolute path, a "~" that JUCE would read as the home folder, a separator inside a preset
    or product name), or that cannot be a file name (empty, NUL, escapes that are not UTF-8
    text), gives no file: an empty juce::File, which nothing downloads into.
*/
juce::File getLocalFileForUrl (const juce::URL& url);

/** Makes a path written with Windows separators usable here: a doubled backslash (as escaping
    leaves it) becomes one, and every backslash becomes "/". A leading "/" stays as it is: this
    platform has no drive letters to put in front of it. */
juce::String fixPathSeparators (const juce::String& path);

/** True for the only links the product ever fetches or opens: http and https. */
bool isWebLink (const juce::URL& url);

/** The URL of an address that came from the network, or an empty URL when it is no http or
    https link, or when its query or anchor holds %-escapes that are not UTF-8 text (juce::URL
    would decode them into a broken string). */
juce::URL parseWebLink (const juce::String& address);

/** The service base URL that an address given from outside the product names (TW_SERVICE_URL):
    an http or https address with a host, and optionally a port and a path, ending in "/" (added
    when missing; the scheme in lower case). Empty, for no use, when the address is anything
    else: another scheme, no host, a user name, a query or anchor, white space or control
    characters, or %-escapes that are not UTF-8 text. */
juce::String toServiceBaseUrl (const juce::String& address);
