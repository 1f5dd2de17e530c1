#pragma once

class StyleSheet;

namespace tw::test
{
    /** Makes the product's look JUCE's default (creating it when needed) and gives it the
        compressor's dark steel-blue scheme, the one every editor starts from. Message thread. */
    StyleSheet& installDefaultLook();
}
