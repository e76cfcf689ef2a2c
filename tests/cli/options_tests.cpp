#include "cli/options.h"

#include <gtest/gtest.h>

namespace {

BatchOptions Parse(std::vector<std::string> arguments)
{
    return ParseArguments(arguments).options;
}

} // namespace

TEST(BatchOptions, AcceptsEverySpellingOfAKeyAndADeviation)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        ChannelTriple key;
        ChannelTriple deviation;
    };
    const Case cases[] = {
        { "decimal triple", { "--key", "255,0,255", "--deviation", "12", "-n", "a" }, { 255, 0, 255 },
            { 12, 12, 12 } },
        { "spaces around the parts", { "--key", " 1, 2 ,3", "--deviation", "4 ,5, 6", "-n", "a" },
            { 1, 2, 3 }, { 4, 5, 6 } },
        { "hex, mixed case", { "--key", "#fF0080", "--deviation", "0", "-n", "a" }, { 255, 0, 128 },
            { 0, 0, 0 } },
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
        EXPECT_EQ(options.keySource, KeySource::Given);
        EXPECT_EQ(options.key, c.key);
        EXPECT_EQ(options.deviation, c.deviation);
    }
}

TEST(BatchOptions, ReadsFlagsClustersAndPaths)
{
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

    BatchOptions plain = Parse({ "-k", "corner", "-d", "5", "-i", "-", "a.bmp" });
    EXPECT_EQ(plain.output, OutputMode::InPlace);
    EXPECT_EQ(plain.rule, CleaningRule::Window);
    EXPECT_EQ(plain.jobs, 0);
    EXPECT_EQ(plain.paths, (std::vector<std::string> { "-", "a.bmp" }));
}

TEST(BatchOptions, HelpAndVersionNeedNothingElse)
{
    EXPECT_EQ(ParseArguments({ "--help" }).action, CommandAction::ShowHelp);
    EXPECT_EQ(ParseArguments({ "-h", "-k", "bad" }).action, CommandAction::ShowHelp);
    EXPECT_EQ(ParseArguments({ "-V" }).action, CommandAction::ShowVersion);
}
