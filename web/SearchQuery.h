#pragma once

#include <juce_core/juce_core.h>

/**
    The current search of the online store: what the preset browser asks for and which result
    page it is on. A plain value: copying copies every field.
*/
struct SearchQuery
{
    juce::String searchText;        // words typed by the user; request field "search"
    juce::String extraText;         // carried along; nothing reads it
    juce::String productName;       // product whose presets are searched; "product_name"
    juce::String artistName;        // artist filter by name; "artist" when artistId is -1
    int artistId = -1;              // artist filter by store id, -1 for none; "artist"
    juce::String genre;             // "genre"
    juce::String extraFilter;       // cleared with packId when a new search text is typed
    int packId = -1;                // pack whose content is listed, -1 for the whole store; "pack" / "pack_id"
    int extraNumber = 0;            // carried along; nothing reads it
    float extraAmount = 100.0f;     // carried along; nothing reads it
    float bpmLow = 0.0f;            // "bpm_low"
    float bpmHigh = 0.0f;           // "bpm_high"
    juce::String type;              // item type filter; "type"
    bool extraFlagA = true;         // carried along; nothing reads it
    bool extraFlagB = true;         // carried along; nothing reads it
    bool ownedOnly = false;         // list only items the user owns; "owned_only"
    int page = 1;                   // result page asked for, the first is 1
    int pageCount = 1;              // result pages the service reported for this search
    int kind = 0;                   // 0 audio clips, 1 clip packs, 2 presets, 3 preset packs
};
