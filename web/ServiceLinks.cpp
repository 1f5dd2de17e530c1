#include <optional>
#include "ServiceLinks.h"
#include "API_Adaptor.h"
#include "core/GlobalConstants.h"

namespace
{
    /** %-escapes and "+" decoded as juce::URL::removeEscapeChars does, but checked: JUCE asserts
        on bytes that are not UTF-8 and cuts the text at a NUL, so either gives no text here. */
    std::optional<juce::String> decodeEscapes (const juce::String& text)
    {
        const auto* source = text.toRawUTF8();
        const auto numBytes = text.getNumBytesAsUTF8();
        juce::MemoryBlock bytes;
        bytes.ensureSize (numBytes);
        size_t numDecoded = 0;

        for (size_t i = 0; i < numBytes; ++i)
        {
            auto c = source[i];

            if (c == '+')
            {
                c = ' ';
            }
            else if (c == '%')
            {
                // The text ends in a NUL, which is no hex digit: reading one past a short
                // escape at the end stays inside it.
                const auto high = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (juce::uint8) source[i + 1]);
                const auto low = high >= 0 ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (juce::uint8) source[i + 2])
                                           : -1;

                if (high >= 0 && low >= 0)
                {
                    c = (char) ((high << 4) | low);
                    i += 2;
                }
            }

            if (c == 0)
                return std::nullopt;

            static_cast<char*> (bytes.getData())[numDecoded++] = c;
        }

        const auto* data = static_cast<const char*> (bytes.getData());

        if (numDecoded > 0 && ! juce::CharPointer_UTF8::isValidString (data, (int) numDecoded))
            return std::nullopt;

        return juce::String::fromUTF8 (data, (int) numDecoded);
    }

    bool isSeparator (juce::juce_wchar c)   { return c == '/' || c == '\\'; }

    /** The file of one name inside folder, or no file when the name is not a single harmless
        component. Built from the folder's path rather than with getChildFile, which reads a
        name that begins with "~" as the home folder and a leading "/" as the root. */
    juce::File childNamed (const juce::File& folder, const juce::String& name)
    {
        if (folder == juce::File() || name.isEmpty() || name == "." || name == ".." || name.containsAnyOf ("/\\"))
            return {};

        return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + name);
    }

    /** The file at a relative path below folder, one component at a time; no file when any
        component would lead out of it. */
    juce::File fileBelow (const juce::File& folder, const juce::String& relativePath)
    {
        if (relativePath.isEmpty() || isSeparator (relativePath[0]))
            return {};

        auto file = folder;

        for (const auto& component : juce::StringArray::fromTokens (relativePath, "/\\", {}))
        {
            if (component.isEmpty())    // a doubled separator
                continue;

            file = childNamed (file, component);

            if (file == juce::File())
                return {};
        }

        return file == folder ? juce::File() : file;
    }

    juce::String parameterOf (const juce::URL& url, const juce::String& name)
    {
        const auto index = url.getParameterNames().indexOf (name);
        return index >= 0 ? url.getParameterValues()[index] : juce::String();
    }

    juce::File localFileOfPresetLink (const juce::URL& url)
    {
        const auto& folders = AppFolders::get();
        const auto productName = parameterOf (url, "product_name");
        const auto presetName = parameterOf (url, "preset_name");

        if (productName == "SFZ")
            return childNamed (folders.sampleBanksFolder, presetName);

        if (presetName.isEmpty())
            return {};

        const auto productFolder = productName.isEmpty() ? folders.presetsFolder
                                                         : childNamed (folders.presetsFolder, productName);
        return childNamed (productFolder, presetName + ".fx");
    }

    /** A preview is replaced by its full clip once that has been downloaded. */
    juce::File fullClipOfPreview (const juce::File& preview)
    {
        if (! preview.getFullPathName().endsWith ("_p.mp3"))
            return preview;

        const auto stem = preview.getFileNameWithoutExtension().dropLastCharacters (2);

        for (const auto& extension : audioFileExtensions)
        {
            const auto clip = childNamed (preview.getParentDirectory(), stem + extension);

            if (clip.existsAsFile())
                return clip;
        }

        return preview;
    }
}

juce::File getLocalFileForUrl (const juce::URL& url)
{
    const auto address = url.toString (false);

    if (address == API_Adaptor::getServiceBaseUrl() + "presets/download_preset/")
        return localFileOfPresetLink (url);

    const auto subPath = decodeEscapes (fixPathSeparators (url.getSubPath()));

    if (! subPath.has_value())
        return {};

    const auto& downloads = AppFolders::get().downloadsFolder;
    const auto folder = address.contains ("audio-market") ? childNamed (downloads, "API") : downloads;
    const auto file = fileBelow (folder, *subPath);

    return file == juce::File() ? file : fullClipOfPreview (file);
}

juce::String fixPathSeparators (const juce::String& path)
{
    return path.replace ("\\\\", "\\").replaceCharacter ('\\', '/');
}

bool isWebLink (const juce::URL& url)
{
    const auto scheme = url.getScheme();
    return scheme.equalsIgnoreCase ("http") || scheme.equalsIgnoreCase ("https");
}

juce::URL parseWebLink (const juce::String& address)
{
    const auto trimmed = address.trim();
    const auto queryStart = trimmed.indexOfAnyOf ("?#");

    if (queryStart >= 0 && ! decodeEscapes (trimmed.substring (queryStart + 1)).has_value())
        return {};

    juce::URL url (trimmed);
    return isWebLink (url) ? url : juce::URL();
}

juce::String toServiceBaseUrl (const juce::String& address)
{
    const auto trimmed = address.trim();

    // Every endpoint path is appended to the text: a query or anchor would swallow it.
    for (const auto c : trimmed)
        if (c <= ' ' || c == 0x7f || c == '?' || c == '#')
            return {};

    const auto url = parseWebLink (trimmed);

    if (url.isEmpty() || ! trimmed.contains ("://"))
        return {};

    // The host as written: juce::URL would take "http:///path" for the host "path".
    const auto afterScheme = trimmed.fromFirstOccurrenceOf ("://", false, false);
    const auto authority = afterScheme.upToFirstOccurrenceOf ("/", false, false);

    if (authority.upToFirstOccurrenceOf (":", false, false).isEmpty() || authority.containsChar ('@'))
        return {};

    const auto base = url.getScheme().toLowerCase() + "://" + afterScheme;
    return base.endsWithChar ('/') ? base : base + "/";
}
