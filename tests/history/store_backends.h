// The stores that the contract tests run against, each on a database of its own: an SQLite
// file in a temporary folder, or a database of a PostgreSQL server that the test process
// started (one server for the whole process, a new database for each test).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "history/history_fixture.h"
#include "history/postgres_inventory_store.h"
#include "history/postgres_partitions.h"
#include "history/postgres_server.h"
#include "history/schema.h"
#include "history/sqlite_inventory_store.h"

namespace nodulex::history::testing {

class StoreBackend {
  public:
    virtual ~StoreBackend() = default;
    // Why the store cannot be had here, or "" when it can.
    virtual std::string Unavailable() const = 0;
    virtual std::unique_ptr<InventoryStore> Open(bool readOnly, StoreStatus& status) = 0;
    // The first column of a query's rows straight through the database, joined by ','.
    virtual std::string Sql(const std::string& query) const = 0;
    // Statements run straight through the database, as another program would; false on failure.
    virtual bool Run(const std::string& statements) const = 0;
    virtual SqlDialect Dialect() const = 0;
};

class SqliteBackend : public StoreBackend {
  public:
    SqliteBackend() {
        char pattern[] = "/tmp/nodulex-history-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            dir_ = pattern;
        }
    }
    ~SqliteBackend() override {
        if (!dir_.empty()) {
            std::system(("rm -rf '" + dir_ + "'").c_str());
        }
    }
    std::string Unavailable() const override { return dir_.empty() ? "no temporary folder" : ""; }
    std::unique_ptr<InventoryStore> Open(bool readOnly, StoreStatus& status) override {
        return SqliteInventoryStore::Open(Path(),
                                          readOnly ? SqliteInventoryStore::Access::kReadOnly
                                                   : SqliteInventoryStore::Access::kWrite,
                                          status);
    }
    std::string Sql(const std::string& query) const override {
        sqlite3* db = nullptr;
        std::string values;
        if (sqlite3_open_v2(Path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
                for (bool first = true; sqlite3_step(statement) == SQLITE_ROW; first = false) {
                    const unsigned char* text = sqlite3_column_text(statement, 0);
                    values += (first ? "" : ",");
                    values += text != nullptr ? reinterpret_cast<const char*>(text) : "";
                }
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return values;
    }
    bool Run(const std::string& statements) const override {
        sqlite3* db = nullptr;
        bool ok = sqlite3_open_v2(Path().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                  nullptr) == SQLITE_OK &&
                  sqlite3_exec(db, statements.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ok;
    }
    SqlDialect Dialect() const override { return SqlDialect::kSqlite; }
    std::string Path() const { return dir_ + "/" + kDefaultDatabase; }

  private:
    std::string dir_;
};

// The test process's own server, started at its first use and stopped at exit; nullptr with
// `error` saying why when there is none.
inline nodulex::testing::PostgresServer* SharedPostgresServer(std::string& error) {
    static std::string startError;
    static const std::unique_ptr<nodulex::testing::PostgresServer> server =
        nodulex::testing::PostgresServer::Start(startError);
    error = startError;
    return server.get();
}

class PostgresBackend : public StoreBackend {
  public:
    PostgresBackend() {
        if (nodulex::testing::PostgresServer::Unavailable()) {
            return;
        }
        server_ = SharedPostgresServer(error_);
        static std::atomic<int> count{0};
        database_ = "test_" + std::to_string(count++);
        if (server_ != nullptr && !server_->CreateDatabase(database_)) {
            error_ = "could not create the database " + database_;
            server_ = nullptr;
        }
    }
    ~PostgresBackend() override {
        if (server_ != nullptr && server_->Running()) {
            server_->DropDatabase(database_);
        }
    }
    std::string Unavailable() const override {
        if (auto why = nodulex::testing::PostgresServer::Unavailable()) {
            return *why;
        }
        return server_ == nullptr ? "no PostgreSQL server: " + error_ : "";
    }
    std::unique_ptr<InventoryStore> Open(bool readOnly, StoreStatus& status) override {
        return PostgresInventoryStore::Open(ConnInfo(),
                                            readOnly ? PostgresInventoryStore::Access::kReadOnly
                                                     : PostgresInventoryStore::Access::kWrite,
                                            status);
    }
    std::string Sql(const std::string& query) const override {
        std::string output;
        if (!server_->RunSql(database_, query, &output)) {
            return "";
        }
        if (!output.empty() && output.back() == '\n') {
            output.pop_back();
        }
        for (char& c : output) {
            c = c == '\n' ? ',' : c;
        }
        return output;
    }
    bool Run(const std::string& statements) const override {
        std::string output;
        const bool ok = server_->RunSql(database_, statements, &output);
        EXPECT_TRUE(ok) << output;
        return ok;
    }
    SqlDialect Dialect() const override { return SqlDialect::kPostgres; }
    std::string ConnInfo(const std::string& user = "") const {
        return server_->ConnInfo(database_, user);
    }
    nodulex::testing::PostgresServer& Server() const { return *server_; }
    const std::string& Database() const { return database_; }

  private:
    nodulex::testing::PostgresServer* server_ = nullptr;
    std::string database_;
    std::string error_;
};

// A database of the test process's server whose changes and scan rows are in monthly
// partitions: converted as `nodulexctl upgrade --partition-by-month` does, right after the
// first store that may write has brought the schema up (from whatever version it held).
class PartitionedPostgresBackend : public PostgresBackend {
  public:
    std::unique_ptr<InventoryStore> Open(bool readOnly, StoreStatus& status) override {
        auto store = PostgresBackend::Open(readOnly, status);
        if (store != nullptr && !readOnly && !converted_) {
            PartitionReport report;
            status = PartitionByMonth(ConnInfo(), report);
            EXPECT_TRUE(status.ok()) << status.message;
            EXPECT_TRUE(report.converted);
            converted_ = true;
        }
        return status.ok() ? std::move(store) : nullptr;
    }

  private:
    bool converted_ = false;
};

}  // namespace nodulex::history::testing
