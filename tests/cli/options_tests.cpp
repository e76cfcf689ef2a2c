/*
 * Checks ParseArguments on batch-tool command lines: the spellings it takes for a key and a
 * deviation, short flags clustered together, the defaults, a lone - as standard input, help and
 * version, and long options shortened to a unique prefix. Parse keeps only the options of the
 * result, while the help and version test reads the action instead. Every line but the help ones
 * gives a key and a deviation, and a refused line surfaces as a thrown UsageError.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

namespace {

// Drops the action of the result, for tests that read only the options.
BatchOptions Parse(const std::vector<std::string>& arguments)
{
    return ParseArguments(arguments).options;
}

} // namespace

TEST(BatchOptions, AcceptsEverySpellingOfAKeyAndADeviation)
{
    // Every case ends in -n and one path, so only the spelling of the key and the deviation
    // changes from case to case.
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        ChannelValues key;
        ChannelValues deviation;
    };
    // A single deviation fills all three channels, so 12 gives 12,12,12. Short hex doubles each
    // digit, so #f0A reads as 255, 0, 170. Leading zeros read as decimal, so 0255 is 255.
    const Case cases[] = {
        { "decimal triple", { "--key", "255,0,255", "--deviation", "12", "-n", "a" }, { 255, 0, 255 },
            { 12, 12, 12 } },
        { "spaces around the parts", { "--key", " 1, 2 ,3", "--deviation", "4 ,5, 6", "-n", "a" },
            { 1, 2, 3 }, { 4, 5, 6 } },
        { "hex, mixed case", { "--key", "#fF0080", "--deviation", "0", "-n", "a" }, { 255, 0, 128 },
            { 0, 0, 0 } },
        { "hex without #", { "--key", "ff00Fe", "--deviation", "1", "-n", "a" }, { 255, 0, 254 },
            { 1, 1, 1 } },
        { "short hex", { "--key", "#f0A", "--deviation", "1", "-n", "a" }, { 255, 0, 170 }, { 1, 1, 1 } },
        { "leading zeros", { "--key", "007,000,255", "--deviation", "0255", "-n", "a" }, { 7, 0, 255 },
            { 255, 255, 255 } },
        { "option=value", { "--key=10,20,30", "--deviation=1,2,3", "-n", "a" }, { 10, 20, 30 }, { 1, 2, 3 } },
        { "short options, value attached", { "-k1,2,3", "-d9", "-n", "a" }, { 1, 2, 3 }, { 9, 9, 9 } },
        { "the last of a repeated option wins",
            { "-k", "1,1,1", "-k", "2,2,2", "-d", "3", "-d", "4", "-n", "a" }, { 2, 2, 2 }, { 4, 4, 4 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BatchOptions options = Parse(c.arguments);
        // A triple or hex key counts as given rather than taken from the picture.
        EXPECT_EQ(options.keySource, KeySource::Given);
        const FringeWindow& window = options.window;
        EXPECT_EQ((ChannelValues { window.keyRed, window.keyGreen, window.keyBlue }), c.key);
        EXPECT_EQ((ChannelValues { window.deviationRed, window.deviationGreen, window.deviationBlue }),
            c.deviation);
    }
}

TEST(BatchOptions, ReadsFlagsClustersAndPaths)
{
    // -rqj3 clusters recursive, quiet and -j with 3 attached. After --, -y.bmp is a path and not
    // an option.
    BatchOptions options = Parse({ "-rqj3", "--key", "corner", "-d", "5", "--connected", "--sync", "-o",
        "out", "x.bmp", "--", "-y.bmp" });
    EXPECT_EQ(options.keySource, KeySource::Corner);
    EXPECT_TRUE(options.recursive);
    EXPECT_TRUE(options.quiet);
    EXPECT_TRUE(options.sync);
    EXPECT_EQ(options.jobs, 3);
    EXPECT_EQ(options.rule, CleaningRule::Connected);
    EXPECT_EQ(options.output, OutputMode::OutDir);
    EXPECT_EQ(options.outDir, "out");
    EXPECT_EQ(options.paths, (std::vector<std::string> { "x.bmp", "-y.bmp" }));

    // ./- is a path like any other, not standard input.
    BatchOptions plain = Parse({ "-k", "corner", "-d", "5", "-i", "./-", "a.bmp" });
    EXPECT_EQ(plain.output, OutputMode::InPlace);
    // The key word is read with surrounding space dropped and case ignored, so " Auto" is Auto.
    EXPECT_EQ(Parse({ "-k", " Auto", "-d", "5", "-n", "a.bmp" }).keySource, KeySource::Auto);
    // Defaults when nothing is given: the window rule, 0 jobs, a text report, a limit of 268435456
    // pixels (16384 x 16384) and no check.
    EXPECT_EQ(plain.rule, CleaningRule::Window);
    EXPECT_EQ(plain.jobs, 0);
    EXPECT_EQ(plain.report, ReportFormat::Text);
    EXPECT_EQ(plain.maxPixels, 268435456);
    EXPECT_FALSE(plain.check);
    EXPECT_EQ(plain.paths, (std::vector<std::string> { "./-", "a.bmp" }));

    // -v0 clusters --verbose with the short form of --null. --files-from supplies the paths, so
    // this line has none.
    BatchOptions pipeline = Parse({ "-k", "1,2,3", "-d", "5", "--check", "--report=json", "-v0",
        "--files-from", "list", "--max-pixels", "1000" });
    EXPECT_TRUE(pipeline.check);
    EXPECT_TRUE(pipeline.verbose);
    EXPECT_TRUE(pipeline.nullSeparated);
    EXPECT_EQ(pipeline.report, ReportFormat::Json);
    EXPECT_EQ(pipeline.filesFrom, "list");
    EXPECT_EQ(pipeline.maxPixels, 1000);
    // --check makes Writes() false even though no -n is given.
    EXPECT_FALSE(pipeline.Writes());

    // A lone "-" is standard input, written to standard output unless --output says otherwise.
    BatchOptions stream = Parse({ "-k", "1,2,3", "-d", "5", "-" });
    EXPECT_TRUE(stream.ReadsStandardInput());
    EXPECT_EQ(stream.output, OutputMode::File);
    EXPECT_EQ(stream.outputFile, "-");
    // --output replaces the standard output that a lone - writes to otherwise.
    BatchOptions toFile = Parse({ "-k", "1,2,3", "-d", "5", "--output", "x.bmp", "-" });
    EXPECT_EQ(toFile.outputFile, "x.bmp");
}

// The pixel limit a command line without --max-pixels gets is the one --help states.
TEST(BatchOptions, TheHelpStatesTheDefaultPixelLimit)
{
    // The default limit is read from a parse and looked for in the help as "(default N,", so the
    // two cannot drift apart.
    const std::int64_t given = Parse({ "-k", "corner", "-d", "5", "--dry-run", "a.bmp" }).maxPixels;
    EXPECT_NE(HelpText().find("(default " + std::to_string(given) + ","), std::string::npos) << HelpText();
}

TEST(BatchOptions, HelpAndVersionNeedNothingElse)
{
    EXPECT_EQ(ParseArguments({ "--help" }).action, CommandAction::ShowHelp);
    // -h wins over the rest of the line, even one with a key such as bad.
    EXPECT_EQ(ParseArguments({ "-h", "-k", "bad" }).action, CommandAction::ShowHelp);
    EXPECT_EQ(ParseArguments({ "-V" }).action, CommandAction::ShowVersion);
}

// A long option may be shortened to any prefix that no other option shares, as getopt_long
// allows; the shortened line reads exactly as the whole one.
TEST(BatchOptions, LongOptionsByAUniquePrefix)
{
    // The full spelling of each long option, to compare with the prefixes below.
    const BatchOptions whole = Parse({ "--key", "corner", "--deviation", "5,6,7", "--output", "x.bmp",
        "--connected", "--force", "--report=json", "--max-pixels=9", "--null", "--files-from", "list",
        "--mask-dir", "masks", "--jobs=2", "--verbose", "--sync" });
    // Where the list below has a shared prefix, the prefix here goes one letter past it: --outp
    // since --out is shared, --fo since --f is, --rep since --re is, --verb since --ver is.
    const BatchOptions shortened
        = Parse({ "--k", "corner", "--de", "5,6,7", "--outp", "x.bmp", "--con", "--fo", "--rep=json",
            "--max=9", "--nu", "--fi", "list", "--mas", "masks", "--j=2", "--verb", "--s" });
    EXPECT_EQ(shortened.keySource, KeySource::Corner);
    EXPECT_EQ(shortened.window.deviationGreen, 6);
    EXPECT_EQ(shortened.outputFile, whole.outputFile);
    EXPECT_EQ(shortened.rule, CleaningRule::Connected);
    EXPECT_TRUE(shortened.force);
    EXPECT_EQ(shortened.report, ReportFormat::Json);
    EXPECT_EQ(shortened.maxPixels, 9);
    EXPECT_TRUE(shortened.nullSeparated);
    EXPECT_EQ(shortened.filesFrom, "list");
    EXPECT_EQ(shortened.maskDir, "masks");
    EXPECT_EQ(shortened.jobs, 2);
    EXPECT_TRUE(shortened.verbose);
    EXPECT_TRUE(shortened.sync);
    EXPECT_TRUE(whole.force);

    // A prefix that two options share is refused, naming both.
    for (const char* shared : { "--d", "--m", "--out", "--f", "--ver", "--re", "--c" }) {
        SCOPED_TRACE(shared);
        EXPECT_THROW(Parse({ "-k", "1,2,3", "-d", "1", "-n", shared, "a" }), UsageError);
    }
    try {
        // An attached value does not rescue an ambiguous prefix.
        Parse({ "-k", "1,2,3", "-d", "1", "--m=3", "a" });
        ADD_FAILURE() << "--m was taken";
    } catch (const UsageError& error) {
        // The message names the prefix as typed and both options it could mean.
        EXPECT_STREQ(error.what(), "ambiguous option \"--m\": it could be --max-pixels or --mask-dir");
    }
}
