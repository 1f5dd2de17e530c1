#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

/*  Copy assignment of these records goes through a copy and a move: JUCE 7.0.5's
    MemoryBlock::operator= (inside every juce::URL) hands memcpy a null pointer for empty data,
    which is undefined behaviour and stops a sanitized build. */
#define TW_COPY_ASSIGN_THROUGH_MOVE(Record) \
    Record() = default; \
    Record (const Record&) = default; \
    Record (Record&&) noexcept = default; \
    Record& operator= (Record&&) noexcept = default; \
    Record& operator= (const Record& other) { auto copy (other); return *this = std::move (copy); }

/** One queued request of an API_Adaptor. */
struct API_Request
{
    juce::URL url;          // service base URL, endpoint path, parameters and uploads
    int kind = 1;           // 1 fetch, 3 download, 4 long fetch
    juce::String target;    // full path of the local file of a download

    TW_COPY_ASSIGN_THROUGH_MOVE (API_Request)
};

/**
    One reply of the web service (or one finished download) as the reply cache keeps it.

    Copies share the response tree: a property an owner sets on one copy is seen through all.
*/
struct API_Response
{
    int kind = 0;
    juce::String text;                                                  // the reply as received; for a download the local file's path
    juce::ReferenceCountedObjectPtr<juce::ReferenceCountedObject> object;
    juce::ValueTree response { "response" };                            // the reply parsed from JSON
    juce::uint32 time = 0;                                              // millisecond counter when stored
    juce::URL url;                                                      // the request's URL; for a download the local "file:" URL
    int statusCode = 0;                                                 // the HTTP status; 0 when none arrived (and for a download)

    /** True when the request failed: no connection, a time-out, an HTTP error status, a reply
        that could not be read, or a refusal by the service. The tree then holds "error_message"
        with the reason, so a failure never reads as an empty list of results. */
    bool failed() const         { return ! response.isValid() || response.hasProperty (errorMessageProperty); }

    /** The reason of a failure, empty when there is none. */
    juce::String getErrorMessage() const    { return response.getProperty (errorMessageProperty).toString(); }

    static inline const juce::Identifier errorMessageProperty { "error_message" };

    TW_COPY_ASSIGN_THROUGH_MOVE (API_Response)
};

#undef TW_COPY_ASSIGN_THROUGH_MOVE

/** The reply cache: records in the order they were stored, the newest last. Every element
    operation and every copy of the whole list takes its lock, so an owner's copy is consistent. */
using API_ResponseList = juce::Array<API_Response, juce::CriticalSection>;
