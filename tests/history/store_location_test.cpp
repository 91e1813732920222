// What --database names, and how it is shown: files, PostgreSQL URLs and connection strings,
// and the passwords that never come from the command line.
#include "history/store_location.h"

#include <gtest/gtest.h>

#include <string>

namespace nodulex::history {
namespace {

using Kind = StoreLocation::Kind;

struct LocationCase {
    const char* text;
    Kind kind;
    const char* shown;  // DisplayName
};

void PrintTo(const LocationCase& c, std::ostream* out) {
    *out << c.text;
}

class StoreLocationParse : public ::testing::TestWithParam<LocationCase> {};

TEST_P(StoreLocationParse, TellsFilesFromServersAndShowsNoMoreThanTheServer) {
    const LocationCase& c = GetParam();
    std::string error;
    const std::optional<StoreLocation> location = ParseStoreLocation(c.text, error);
    ASSERT_TRUE(location.has_value()) << error;
    EXPECT_EQ(location->kind, c.kind);
    EXPECT_EQ(location->target, c.text) << "given to libpq or SQLite as written";
    EXPECT_EQ(DisplayName(*location), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoreLocationParse,
    ::testing::Values(
        LocationCase{"Nodulex.db", Kind::kSqliteFile, "Nodulex.db"},
        LocationCase{"/var/lib/nodulex/inventory.db", Kind::kSqliteFile,
                     "/var/lib/nodulex/inventory.db"},
        // An "=" after no connection keyword is part of a file's name.
        LocationCase{"a=b.db", Kind::kSqliteFile, "a=b.db"},
        LocationCase{"inventory=2024.db", Kind::kSqliteFile, "inventory=2024.db"},
        LocationCase{"./dbname=x.db", Kind::kSqliteFile, "./dbname=x.db"},
        LocationCase{"/srv/host=db1/Nodulex.db", Kind::kSqliteFile, "/srv/host=db1/Nodulex.db"},
        LocationCase{"POSTGRESQL://db1/x", Kind::kSqliteFile, "POSTGRESQL://db1/x"},
        LocationCase{"postgresql://nodulex_writer@db1:5432/nodulex", Kind::kPostgres,
                     "PostgreSQL database nodulex on db1:5432 as nodulex_writer"},
        LocationCase{"postgres://db1/nodulex", Kind::kPostgres,
                     "PostgreSQL database nodulex on db1"},
        LocationCase{"postgresql://", Kind::kPostgres, "PostgreSQL database"},
        LocationCase{"postgresql://[2001:db8::1]:5433/inv?sslmode=verify-full", Kind::kPostgres,
                     "PostgreSQL database inv on [2001:db8::1]:5433"},
        LocationCase{"postgresql://w%40lab@db1/x", Kind::kPostgres,
                     "PostgreSQL database x on db1 as w@lab"},
        // "user:" with nothing after it holds no password.
        LocationCase{"postgresql://w:@db1/x", Kind::kPostgres, "PostgreSQL database x on db1 as w"},
        LocationCase{"postgresql:///x?host=/run/nodulex-pg&port=5433", Kind::kPostgres,
                     "PostgreSQL database x on /run/nodulex-pg port 5433"},
        LocationCase{"host=db1 port=5433 dbname=nodulex user=nodulex_writer sslmode=verify-full "
                     "sslrootcert=/etc/nodulex/ca.pem sslcert=/etc/nodulex/client.pem",
                     Kind::kPostgres, "PostgreSQL database nodulex on db1:5433 as nodulex_writer"},
        LocationCase{" host = db1  dbname = 'my base'", Kind::kPostgres,
                     "PostgreSQL database my base on db1"},
        LocationCase{"hostaddr=192.0.2.7 dbname=x", Kind::kPostgres,
                     "PostgreSQL database x on 192.0.2.7"},
        LocationCase{"host=h1,h2 port=5432,5433 dbname=x", Kind::kPostgres,
                     "PostgreSQL database x on h1,h2 port 5432,5433"},
        LocationCase{"port=5433", Kind::kPostgres, "PostgreSQL database on port 5433"},
        LocationCase{"service=inventory", Kind::kPostgres,
                     "PostgreSQL database of service inventory"},
        LocationCase{"passfile=/etc/nodulex/pgpass dbname=x", Kind::kPostgres,
                     "PostgreSQL database x"},
        // Empty values are libpq's defaults, an empty password none.
        LocationCase{"dbname=", Kind::kPostgres, "PostgreSQL database"},
        LocationCase{"dbname=x password=''", Kind::kPostgres, "PostgreSQL database x"}));

struct RefusalCase {
    const char* text;
    const char* error;  // the start of what is said
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.text;
}

class StoreLocationRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(StoreLocationRefusal, SaysWhyWithoutRepeatingTheSecret) {
    const RefusalCase& c = GetParam();
    std::string error;
    EXPECT_FALSE(ParseStoreLocation(c.text, error).has_value());
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_EQ(error.find("S3cret"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

constexpr char kPassword[] = "a password does not belong in the database's location";

INSTANTIATE_TEST_SUITE_P(
    Table, StoreLocationRefusal,
    ::testing::Values(
        RefusalCase{"", "names no database"}, RefusalCase{"   ", "names no database"},
        RefusalCase{"postgresql://w:S3cret@db1/x", kPassword},
        RefusalCase{"postgres://w:S3cret%40home@db1/x", kPassword},
        // Percent-encoding that libpq refuses: its reason would quote the password.
        RefusalCase{"postgresql://w:S3cret%zz@db1/x", kPassword},
        RefusalCase{"postgresql://db1/x?password=S3cret", kPassword},
        RefusalCase{"postgresql://db1/x?password=S3cret&bogus=1", kPassword},
        RefusalCase{"host=db1 dbname=x password=S3cret", kPassword},
        RefusalCase{"host=db1 password = 'S3cret word'", kPassword},
        RefusalCase{"host=db1 PASSWORD=S3cret", kPassword},
        RefusalCase{"host=db1 sslkey=/etc/k.pem sslpassword=S3cret", kPassword},
        // A database name that is a connection of its own, as libpq may expand it.
        RefusalCase{"dbname='postgresql://w:S3cret@db1/x'", kPassword},
        RefusalCase{"dbname='host=db1 password=S3cret'", kPassword},
        RefusalCase{"host=db1 dbnam=x",
                    "not a PostgreSQL connection string: invalid connection option \"dbnam\""},
        RefusalCase{"host='db1", "not a PostgreSQL connection string: unterminated quoted"},
        RefusalCase{"postgresql://db1/x?bogus=1",
                    "not a PostgreSQL URL: invalid URI query parameter: \"bogus\""}));

TEST(StoreLocation, TheHistoryLogIsBesideAFileAndInTheWorkingDirectoryForAServer) {
    EXPECT_EQ(HistoryLogFor({Kind::kSqliteFile, "/var/lib/x/inventory.db"}),
              "/var/lib/x/Nodulex-history.log");
    EXPECT_EQ(HistoryLogFor({Kind::kSqliteFile, "Nodulex.db"}), "Nodulex-history.log");
    EXPECT_EQ(HistoryLogFor({Kind::kPostgres, "host=/var/lib/x dbname=x"}), "Nodulex-history.log");
    EXPECT_EQ(HistoryLogFor({Kind::kPostgres, "postgresql://db1/x"}), "Nodulex-history.log");
}

}  // namespace
}  // namespace nodulex::history
