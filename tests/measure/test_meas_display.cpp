// The read-out panel's model: rows, formats, colours and the message.
#include "measure/meas_display.h"

#include <gtest/gtest.h>

namespace {

// Builds a result row whose name and nuclideName are both the given name. Every row gets detection
// limit 0.5 and units Bq/kg, so a below-detection row at prec 1 shows "0.5" in its SD column, and
// a suppressed row must set its own units.
TNuclide Nuc(const char *name, int type, float act, float sd, int prec, bool below = false, bool over = false)
{
    TNuclide n;
    n.name = name;
    n.nuclideName = name;
    n.type = type;
    n.activity = act;
    n.activitySd = sd;
    n.prec = prec;
    n.belowDet = below;
    n.overLimit = over;
    n.detectionLimit = 0.5f;
    n.units = "Bq/kg";
    return n;
}

// Message lookup handed to BuildInfoModel: it turns an id into "message N", so the expected texts
// below read off which id was chosen, e.g. "message 2" for id 2.
wxString Msg(int id)
{
    return wxString::Format("message %d", id);
}

TEST(MeasureDisplay, CountsAndDescriptionRows)
{
    TInfoInput in;
    // Elapsed and period form the time field, 12 and 300 giving "12/300 s". Count rate and dead
    // time are shown with one decimal: 380.58 as "380.6" and 3.24 as "3.2".
    in.elapsed = 12;
    in.measurePeriod = 300;
    in.totalCounts = 4567;
    in.countRate = 380.58f;
    in.deadTime = 3.24f;
    in.methodName = "Dust and slag";
    TSampleRecord text, hidden, integer, real, other;
    text.kind = SAMPLE_KIND_TEXT;
    text.label = "Sample";
    text.text = "A-17";
    text.id = 1;
    hidden = text;
    // With id 0 this copy is left off the panel. The five records give four rows, and the method's
    // name on a blue first row makes the five rows checked below.
    hidden.id = 0;
    integer.kind = SAMPLE_KIND_INT;
    integer.label = "Batch";
    integer.intValue = 42;
    integer.id = 1;
    real.kind = SAMPLE_KIND_REAL;
    real.label = "Weight";
    real.realValue = 12.5f;
    real.id = 3;
    // Kind 9 is none of the text, integer or real kinds, so its row keeps its label but shows an
    // empty value.
    other.kind = 9;
    other.label = "Other";
    other.text = "x";
    other.id = 1;
    in.records = {text, hidden, integer, real, other};
    TInfoModel m = BuildInfoModel(in, Msg);
    EXPECT_EQ(m.time, "12/300 s");
    EXPECT_EQ(m.counts, "4567 cnts");
    EXPECT_EQ(m.cps, "380.6 cps");
    EXPECT_EQ(m.deadTime, "3.2 %");
    ASSERT_EQ(m.description.size(), 5u);
    EXPECT_TRUE(m.description[0].blue);
    EXPECT_EQ(m.description[0].value, "Dust and slag");
    EXPECT_EQ(m.description[1].label, "Sample:");
    EXPECT_EQ(m.description[2].value, "42");
    // Real values take two decimals: 12.5 is shown as "12.50".
    EXPECT_EQ(m.description[3].value, "12.50");
    EXPECT_EQ(m.description[4].value, "");
    // No evaluation: empty values, plain colours, message cleared.
    EXPECT_TRUE(m.results.empty());
    // No eval pointer is set, so the result, countdown and quality fields stay empty, and the
    // model asks for the message to be cleared and for plain colours.
    EXPECT_EQ(m.nextIteration, "");
    EXPECT_EQ(m.quality, "");
    EXPECT_TRUE(m.clearMessage);
    EXPECT_EQ(m.colours, TColourMode::Plain);
}

TEST(MeasureDisplay, ResultRowsAndSums)
{
    TEvalResult ev;
    // Suppressed rows are left out of the results. This one's Bq/g still becomes the units of the
    // summary row, which takes the first record's units.
    TNuclide suppressed = Nuc("Hidden", 1, 9, 1, 2);
    suppressed.suppressed = true;
    suppressed.units = "Bq/g";
    ev.resultNuclides.Add(suppressed);
    // Type 1 with prec 2: 12.345 is shown as "12.35" and SD 0.5 as "0.50", with flag "C", in blue.
    ev.resultNuclides.Add(Nuc("Cs-137", 1, 12.345f, 0.5f, 2));
    // Below detection: the activity is blank, the sign is "≤", the SD column holds the 0.5
    // detection limit at prec 1, and the units are blank, in black.
    ev.resultNuclides.Add(Nuc("K-40", 1, 0, 0, 1, true));
    // Type 3 over its limit gives flag "CI" and, with alarmBlink 1, yellow.
    ev.resultNuclides.Add(Nuc("Co-60", 3, 1.5f, 0.25f, 3, false, true));
    ev.resultNuclides.Add(Nuc("I-131", 2, 7.25f, 0, 1, false, true));
    ev.sumAct = 20.0f;
    ev.sumActSd = 1.0f;
    // A negative sum gets no row. Four shown nuclides and two sums make the six rows, and the
    // sum2NormAct row is shown at three decimals as "0.500".
    ev.sumNormAct = -1.0f; // not shown
    ev.sum2NormAct = 0.5f;
    ev.sum2NormActSd = 0.125f;
    // With these bits the summary-activity row is red and the sum2NormAct row black.
    ev.overLimitBits = 2 | 0x10;
    ev.qualityOfFit = 1.234f;
    TInfoInput in;
    in.eval = &ev;
    in.lsqMode = 1;
    in.hasLimits = 1;
    in.checkSumAct = in.checkSumNormAct = in.checkSum2NormAct = true;
    in.analysisCountdown = 7;
    in.alarmBlink = 1;
    TInfoModel m = BuildInfoModel(in, Msg);
    EXPECT_EQ(m.nextIteration, "7 s");
    EXPECT_EQ(m.quality, "1.23");
    ASSERT_EQ(m.results.size(), 6u);
    EXPECT_EQ(m.results[0].flag, "C");
    EXPECT_EQ(m.results[0].activity, "12.35");
    EXPECT_EQ(m.results[0].sd, "0.50");
    EXPECT_EQ(m.results[0].colour, meascolour::Blue);
    EXPECT_EQ(m.results[1].activity, "");
    EXPECT_EQ(m.results[1].sign, wxString::FromUTF8("\xe2\x89\xa4"));
    EXPECT_EQ(m.results[1].sd, "0.5");
    EXPECT_EQ(m.results[1].units, "");
    EXPECT_EQ(m.results[1].colour, meascolour::Black);
    EXPECT_EQ(m.results[2].flag, "CI");
    EXPECT_EQ(m.results[2].colour, meascolour::Yellow); // over limit, odd blink
    EXPECT_EQ(m.results[3].flag, "I");
    EXPECT_EQ(m.results[3].sign, ""); // identified only: no SD
    EXPECT_EQ(m.results[4].nuclide, "Summary act:");
    EXPECT_EQ(m.results[4].units, "Bq/g"); // the first record's, suppressed or not
    EXPECT_EQ(m.results[4].colour, meascolour::Red);
    EXPECT_EQ(m.results[5].activity, "0.500");
    EXPECT_EQ(m.results[5].colour, meascolour::Black);
    // Still running: no message, colours kept.
    EXPECT_FALSE(m.setMessage);
    EXPECT_EQ(m.colours, TColourMode::Keep);
}

// A failed fit shows no result rows at all (below-detection rows would
// look clean) and says why, in red.
TEST(MeasureDisplay, FailedFitShowsTheReasonAndNoRows)
{
    TEvalResult ev;
    // A below-detection row that would be shown if the fit were not marked failed.
    ev.resultNuclides.Add(Nuc("Co-60", 1, 0, 0, 2, true));
    ev.fitFailed = true;
    ev.fitError = "the sample weight 0 is not above 0";
    TInfoInput in;
    in.eval = &ev;
    in.lsqMode = 1;
    in.hasLimits = 1;
    in.checkSumAct = true;
    // Running and finished give the same model: a failed fit sets the message whether or not the
    // run has ended.
    for (int finished : {0, 1}) {
        in.finished = finished;
        TInfoModel m = BuildInfoModel(in, Msg);
        EXPECT_TRUE(m.results.empty());
        EXPECT_EQ(m.quality, "");
        ASSERT_TRUE(m.setMessage);
        EXPECT_EQ(m.message, "EVALUATION FAILED\nthe sample weight 0 is not above 0");
        EXPECT_EQ(m.messageColour, meascolour::Red);
        EXPECT_EQ(m.colours, TColourMode::Plain);
    }
}

TEST(MeasureDisplay, FinalMessageTable)
{
    // Each case gives hasLimits, unknownNuclide, overLimitBits and alarmBlink as input, and the
    // message, its colour and the colour mode as output. Without limits the message is empty and
    // green. Bit 0x20 gives message 3 and 0x10 message 2, both red. 0x40 with 0x10 and blink 1
    // gives message 4 in yellow. An unknown nuclide puts its line before the others.
    struct {
        int hasLimits, unknown, bits, blink;
        const char *message;
        TRgb colour;
        TColourMode mode;
    } cases[] = {
        {0, 1, 0x40, 1, "", meascolour::Green, TColourMode::Keep},
        {1, 0, 0, 0, "message 1", meascolour::Green, TColourMode::Keep},
        {1, 0, 0x40 | 0x10, 1, "message 4", meascolour::Yellow, TColourMode::Alarm},
        {1, 0, 0x20, 0, "message 3", meascolour::Red, TColourMode::Alarm},
        {1, 0, 0x10, 0, "message 2", meascolour::Red, TColourMode::Alarm},
        {1, 0, 0x02, 0, "", meascolour::Red, TColourMode::Alarm},
        {1, 1, 0x10, 0, "UNKNOWN NUCLIDE FOUND\nmessage 2", meascolour::Red, TColourMode::Alarm},
        {1, 1, 0, 1, "RADIATION DETECTED\nUNKNOWN NUCLIDE FOUND", meascolour::Yellow, TColourMode::Alarm},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        TEvalResult ev;
        ev.unknownNuclide = c.unknown;
        ev.overLimitBits = c.bits;
        TInfoInput in;
        in.eval = &ev;
        in.lsqMode = 1;
        in.hasLimits = c.hasLimits;
        // finished is 1 because, as the result-rows test shows, no message is set while the run
        // goes on.
        in.finished = 1;
        in.alarmBlink = c.blink;
        TInfoModel m = BuildInfoModel(in, Msg);
        EXPECT_TRUE(m.setMessage);
        EXPECT_EQ(m.message, c.message);
        EXPECT_EQ(m.messageColour, c.colour);
        EXPECT_EQ(m.colours, c.mode);
    }
    // Identification only never shows a message or alarm colours.
    TEvalResult ev;
    // Identification mode only: even with an over-limit bit set there is no message, the colours
    // are plain and there is no fit quality.
    ev.overLimitBits = 1;
    TInfoInput in;
    in.eval = &ev;
    in.identMode = 1;
    in.hasLimits = 1;
    in.finished = 1;
    TInfoModel m = BuildInfoModel(in, Msg);
    EXPECT_FALSE(m.setMessage);
    EXPECT_EQ(m.colours, TColourMode::Plain);
    EXPECT_EQ(m.quality, "");
}

TEST(MeasureDisplay, ColourSets)
{
    // AlarmColours(1) takes the alarm panel and list colours. AlarmColours(0) takes the normal
    // panel, white lists and red message text. PlainColours leaves the panel unchanged, with green
    // message text.
    EXPECT_EQ(AlarmColours(1).panel, meascolour::AlarmPanel);
    EXPECT_EQ(AlarmColours(1).lists, meascolour::AlarmList);
    EXPECT_EQ(AlarmColours(0).messageText, meascolour::Red);
    EXPECT_EQ(AlarmColours(0).lists, meascolour::White);
    EXPECT_EQ(AlarmColours(0).panel, meascolour::Panel);
    EXPECT_FALSE(PlainColours().panelChanged);
    EXPECT_EQ(PlainColours().messageText, meascolour::Green);
}

} // namespace
