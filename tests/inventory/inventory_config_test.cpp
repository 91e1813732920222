#include "inventory/inventory_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "inventory/page_limits.h"

namespace nodulex::inventory {
namespace {

TEST(ParseInventoryConfig, TakesTheDatabaseAndATitle) {
    struct Case {
        std::string text;
        std::string database;
        std::string title;
    };
    const Case cases[] = {
        {"database = /var/lib/nodulex/Nodulex.db\n", "/var/lib/nodulex/Nodulex.db", kDefaultTitle},
        {"database=Nodulex.db", "Nodulex.db", kDefaultTitle},
        {"# the sites of Example\n\n  # indented comment\n\tdatabase\t=  a b.db  \r\n"
         "title = Example's sites & more\n",
         "a b.db", "Example's sites & more"},
        // Only the first "=" separates: connection strings and URLs keep theirs.
        {"database = host=db dbname=nodulex user=reader sslmode=require",
         "host=db dbname=nodulex user=reader sslmode=require", kDefaultTitle},
        {"title=T\ndatabase = postgresql://reader@db/nodulex?sslmode=verify-full#x",
         "postgresql://reader@db/nodulex?sslmode=verify-full#x", "T"},
        {"database = x.db\ntitle = " + std::string(kMaxTitleLength, 't'), "x.db",
         std::string(kMaxTitleLength, 't')},
    };
    for (const Case& c : cases) {
        const ConfigOutcome outcome = ParseInventoryConfig(c.text);
        ASSERT_TRUE(outcome.config.has_value()) << c.text << ": " << outcome.error;
        EXPECT_EQ(outcome.config->database, c.database) << c.text;
        EXPECT_EQ(outcome.config->title, c.title) << c.text;
    }
}

TEST(ParseInventoryConfig, FailsClosedSayingWhereAndNeverQuotingAValue) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"", "no database = line"},
        {"# nothing but comments\n\n", "no database = line"},
        {"title = T\n", "no database = line"},
        {"database\n", "line 1: not KEY = VALUE"},
        {"\ndatabase = a.db\ndatabase = b.db\n", "line 3: database is given twice"},
        {"database =\n", "line 1: database has no value"},
        {"database = a.db\ntitle =  \n", "line 2: title has no value"},
        {"databse = a.db\n", "line 1: unknown key \"databse\" (the keys are database and title)"},
        // Text before a "=" that is no key may be a connection string: it is not repeated.
        {"postgresql://u:secret@db/x?sslmode=require\n",
         "line 1: unknown key (the keys are database and title)"},
        {"host=db password=secret\n",
         "line 1: unknown key \"host\" (the keys are database and title)"},
        {"database = a\tb.db\n", "line 1: the value of database holds a control character"},
        {std::string("database = a\0b.db\n", 18),
         "line 1: the value of database holds a control character"},
        {"database = a.db\ntitle = " + std::string(kMaxTitleLength + 1, 't'),
         "line 2: the title is longer than " + std::to_string(kMaxTitleLength) + " characters"},
    };
    for (const Case& c : cases) {
        const ConfigOutcome outcome = ParseInventoryConfig(c.text);
        EXPECT_FALSE(outcome.config.has_value()) << c.text;
        EXPECT_EQ(outcome.error, c.error) << c.text;
        EXPECT_EQ(outcome.error.find("secret"), std::string::npos) << outcome.error;
    }
}

TEST(ReadInventoryConfig, AFileThatCannotBeReadOrIsTooLongIsNoConfiguration) {
    char pattern[] = "/tmp/nodulex-inventory-config-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string file = dir + "/" + kConfigFile;

    EXPECT_EQ(ReadInventoryConfig(file).error, "No such file or directory");
    ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
    EXPECT_FALSE(ReadInventoryConfig(file).config.has_value());
    EXPECT_FALSE(ReadInventoryConfig(file).error.empty());
    ASSERT_EQ(rmdir(file.c_str()), 0);

    std::ofstream(file) << "database = x.db\n" << std::string(kMaxConfigBytes, '#') << "\n";
    EXPECT_EQ(ReadInventoryConfig(file).error,
              "longer than " + std::to_string(kMaxConfigBytes) + " bytes");
    std::ofstream(file) << "database = x.db\n";
    ASSERT_TRUE(ReadInventoryConfig(file).config.has_value());
    EXPECT_EQ(ReadInventoryConfig(file).config->database, "x.db");
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace nodulex::inventory
