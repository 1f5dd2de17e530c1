#include <gtest/gtest.h>
#include <cmath>
#include "engine/AutoFilterProcessor.h"
#include "core/GlobalConstants.h"
#include "support/TempDataRoots.h"

namespace
{
    class AutoFilterProcessorTest : public tw::test::TempDataRootsTest {};
}

TEST_F (AutoFilterProcessorTest, ParametersTheCompressorMirrors)
{
    AutoFilterProcessor f;

    EXPECT_EQ (f.getName(), "AutoFilter");
    EXPECT_EQ (f.uniqueId, 2);
    EXPECT_EQ (f.getParameters().size(), f.getNumParams()) << "every parameter reaches the host";

    // The first two are the base's own switches.
    ASSERT_NE (f.getParam (AutoFilterProcessor::enableIndex), nullptr);
    EXPECT_EQ (f.getParam (AutoFilterProcessor::enableIndex)->getValueObject(), f.enableParam.getValueObject());
    EXPECT_EQ (f.getParam (AutoFilterProcessor::enableIndex)->getUnnormalisedValue(), 1.0f);
    ASSERT_NE (f.getParam (AutoFilterProcessor::mixIndex), nullptr);
    EXPECT_EQ (f.getParam (AutoFilterProcessor::mixIndex)->getValueObject(), f.mixParam.getValueObject());
    EXPECT_EQ (f.getParam (AutoFilterProcessor::mixIndex)->getDefaultValue(), 1.0f);

    struct Row { int index; const char* name; const char* units; float start, end, value, defaultValue; };

    for (const auto& row : { Row { AutoFilterProcessor::freqIndex, "Freq", "Hz", 20.0f, 20000.0f, 8000.1f, 0.5f },
                             Row { AutoFilterProcessor::resIndex,  "Res",  "",   0.1f,  2.0f,     1.0f,    0.5f } })
    {
        SCOPED_TRACE (row.name);
        auto* p = f.getParam (row.index);
        ASSERT_NE (p, nullptr);

        EXPECT_EQ (p->paramID, row.name);
        EXPECT_EQ (p->getName(), row.name);
        EXPECT_EQ (p->getUnits(), row.units);
        EXPECT_EQ (p->getFullRange().start, row.start);
        EXPECT_EQ (p->getFullRange().end, row.end);
        EXPECT_EQ (p->getCurrentRange().start, row.start);
        EXPECT_EQ (p->getCurrentRange().end, row.end);
        EXPECT_NEAR (p->getUnnormalisedValue(), row.value, row.value * 1.0e-5f);
        EXPECT_EQ (p->getValueObject()->getDefaultValue(), row.defaultValue) << "as a proportion of the range";
    }

    // The cutoff keeps the mel scale of the shared frequency range, with 6 kHz at the centre of
    // the skew the controls draw.
    auto* freq = f.getParam (AutoFilterProcessor::freqIndex);
    EXPECT_NEAR (freq->getFullRange().skew, std::log (0.5) / std::log ((6000.0 - 20.0) / (20000.0 - 20.0)), 1.0e-5);
    EXPECT_NEAR (freq->getFullRange().skew, 0.5746, 1.0e-4);
    EXPECT_FALSE (freq->getFullRange().symmetricSkew);
    EXPECT_NEAR (freq->getNormalisableRange().convertFrom0to1 (0.5f), melToHz ((hzToMel (20.0f) + hzToMel (20000.0f)) / 2), 1.0f);
}
