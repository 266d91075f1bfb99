#include "hub/core/SQLite.h"

#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "support/TestFiles.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale>
#include <random>
#include <sqlite3.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using hub::SQLite;

// A second connection to the same file, to look at rows the way another reader would and to
// plant rows the store itself never writes.
class RawDb {
public:
    // Opened without SQLITE_OPEN_CREATE, so this connection does not make the file: the store must
    // have opened the database before a RawDb is built.
    explicit RawDb(const fs::path& file) { sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr); }
    ~RawDb() { sqlite3_close(db_); }

    void Exec(const std::string& sql) {
        char* error = nullptr;
        // ASSERT_EQ returns from Exec alone; the calling test carries on after a failure here.
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    }

    // The values of every row with `key`, in row order; "<NULL>" for SQL NULL.
    std::vector<std::string> Values(const std::string& table, const std::string& key) {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        // SQLite can bind values but not table names, so the table is joined into the text and the
        // key is bound.
        std::string sql = "SELECT value FROM " + table + " WHERE key = ? ORDER BY id";
        // A missing table fails at this step. The marker keeps that apart from a table without the
        // key, which gives an empty list.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return {"<no table>"};
        sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) {
            // The pointer is null for SQL NULL and otherwise lasts only until the next step or
            // finalize, so the text is copied into a string at once.
            auto* text = sqlite3_column_text(st, 0);
            out.push_back(text ? reinterpret_cast<const char*>(text) : "<NULL>");
        }
        // sqlite3_close refuses to close a connection that still has open statements, so each one
        // is finalized before the RawDb goes away.
        sqlite3_finalize(st);
        return out;
    }

    bool HasTable(const std::string& table) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        bool found = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) > 0;
        sqlite3_finalize(st);
        return found;
    }

    int TableCount() {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM sqlite_master WHERE type='table'", -1, &st, nullptr);
        // A failed query gives -1, so it cannot pass for a database with no tables.
        int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
        sqlite3_finalize(st);
        return n;
    }

private:
    sqlite3* db_ = nullptr;
};

class SQLiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        folder_ = fs::temp_directory_path() / ("hubkit-kv-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(folder_);
        engine::Application::SetPersistentDataPath(folder_.string());
        SQLite::ResetForTests();
    }

    void TearDown() override {
        SQLite::ResetForTests();
        engine::Application::Reset();
        fs::remove_all(folder_);
    }

    SQLite& Store() { return SQLite::Instance(); }
    fs::path DbFile() const { return folder_ / "data.db"; }
    std::vector<std::string> Errors() const { return log_.Lines(engine::LogType::Error); }
    // Every line that is not an error, whatever its level.
    std::vector<std::string> Infos() const {
        return log_.Lines({engine::LogType::Info, engine::LogType::Warning, engine::LogType::Exception, engine::LogType::Debug});
    }

    fs::path folder_;
    hubtest::LogCapture log_;
};

TEST_F(SQLiteTest, AReadOnANewDatabaseGivesTheDefaultAndCreatesTheTable) {
    EXPECT_EQ(Store().GetValue("mainapp", "never", int32_t{7}), 7);

    // The whole list is compared: the open is logged once, and creating the table adds no line of
    // its own.
    EXPECT_EQ(Infos(), std::vector<std::string>{"SQLite>>> open db" + folder_.string() + "/data.db"});
    RawDb raw(DbFile());
    EXPECT_TRUE(raw.HasTable("mainapp"));
    EXPECT_TRUE(raw.Values("mainapp", "never").empty());
    EXPECT_TRUE(Errors().empty());
}

TEST_F(SQLiteTest, TypedValuesAreStoredAsTextAndReadBack) {
    auto& db = Store();
    struct Case {
        const char* key;
        std::function<void()> write;
        std::string stored;
        std::function<void()> check;
    };
    // Floating-point numbers are stored with just enough digits to read back as the same value:
    // 0.1f becomes "0.1", not "0.100000001", and 2.0 becomes "2".
    const Case cases[] = {
        {"s", [&] { db.SetValue("mainapp", "s", std::string("héllo 'quoted'")); }, "héllo 'quoted'",
         [&] { EXPECT_EQ(db.GetValue("mainapp", "s", "d"), "héllo 'quoted'"); }},
        {"c", [&] { db.SetValue("mainapp", "c", "literal"); }, "literal",
         [&] { EXPECT_EQ(db.GetValue("mainapp", "c", std::string()), "literal"); }},
        {"neg", [&] { db.SetValue("mainapp", "neg", int32_t{-5}); }, "-5",
         [&] {
             // The text carries no type or width, so a number written as int32_t can be read as
             // int64_t too.
             EXPECT_EQ(db.GetValue("mainapp", "neg", int32_t{0}), -5);
             EXPECT_EQ(db.GetValue("mainapp", "neg", int64_t{0}), -5);
         }},
        {"imin", [&] { db.SetValue("mainapp", "imin", std::numeric_limits<int32_t>::min()); }, "-2147483648",
         [&] { EXPECT_EQ(db.GetValue("mainapp", "imin", int32_t{0}), std::numeric_limits<int32_t>::min()); }},
        {"ms", [&] { db.SetValue("mainapp", "ms", int64_t{1700000000123}); }, "1700000000123",
         [&] { EXPECT_EQ(db.GetValue("mainapp", "ms", int64_t{0}), 1700000000123); }},
        {"t", [&] { db.SetValue("mainapp", "t", true); }, "1",
         [&] { EXPECT_TRUE(db.GetValue("mainapp", "t", false)); }},
        {"f", [&] { db.SetValue("mainapp", "f", false); }, "0",
         [&] { EXPECT_FALSE(db.GetValue("mainapp", "f", true)); }},
        {"tenth", [&] { db.SetValue("mainapp", "tenth", 0.1f); }, "0.1",
         [&] { EXPECT_EQ(db.GetValue("mainapp", "tenth", 0.0f), 0.1f); }},
        {"tiny", [&] { db.SetValue("mainapp", "tiny", 1.17549435e-38f); }, "1.1754944e-38",
         [&] { EXPECT_EQ(db.GetValue("mainapp", "tiny", 0.0f), 1.17549435e-38f); }},
        {"third", [&] { db.SetValue("mainapp", "third", 1.0 / 3.0); }, "0.3333333333333333",
         [&] { EXPECT_EQ(db.GetValue("mainapp", "third", 0.0), 1.0 / 3.0); }},
        {"whole", [&] { db.SetValue("mainapp", "whole", 2.0); }, "2",
         [&] { EXPECT_EQ(db.GetValue("mainapp", "whole", 0.0), 2.0); }},
        {"huge", [&] { db.SetValue("mainapp", "huge", 1e300); }, "1e+300",
         [&] { EXPECT_EQ(db.GetValue("mainapp", "huge", 0.0), 1e300); }},
    };
    // Stays open through all the cases, so each value must be visible to another connection as
    // soon as SetValue returns.
    RawDb raw(DbFile());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        c.write();
        // Comparing with a list of one also proves that the key has a single row.
        EXPECT_EQ(raw.Values("mainapp", c.key), std::vector<std::string>{c.stored});
        c.check();
    }
    EXPECT_TRUE(Errors().empty());
}

TEST_F(SQLiteTest, OnlyTheTextOneReadsAsTrue) {
    auto& db = Store();
    // Each read passes true as its default, so a false result comes from the stored text. Unlike a
    // number that does not parse, an odd flag does not fall back to the default, and " 1" is not
    // trimmed.
    for (const char* text : {"true", "True", "2", " 1", ""}) {
        db.SetValue("mainapp", "flag", text);
        EXPECT_FALSE(db.GetValue("mainapp", "flag", true)) << text;
    }
    db.SetValue("mainapp", "flag", "1");
    EXPECT_TRUE(db.GetValue("mainapp", "flag", false));
    EXPECT_TRUE(db.GetValue("mainapp", "missing", true));
    EXPECT_FALSE(db.GetValue("mainapp", "missing", false));
}

TEST_F(SQLiteTest, WritingAKeyAgainUpdatesEveryRowWithIt) {
    auto& db = Store();
    db.SetValue("mainapp", "k", "first");
    db.SetValue("mainapp", "k", "second");
    RawDb raw(DbFile());
    EXPECT_EQ(raw.Values("mainapp", "k"), std::vector<std::string>{"second"});

    // Rows the store never writes itself (a duplicate key) are all updated together.
    raw.Exec("INSERT INTO mainapp (key, value) VALUES ('dup', 'a'), ('dup', 'b')");
    // One write turns both rows into "3" and adds no third. The table itself does not forbid
    // duplicate keys, or the insert above would have failed.
    db.SetValue("mainapp", "dup", int32_t{3});
    EXPECT_EQ(raw.Values("mainapp", "dup"), (std::vector<std::string>{"3", "3"}));
    EXPECT_EQ(db.GetValue("mainapp", "dup", int32_t{0}), 3);
}

TEST_F(SQLiteTest, DeleteRemovesOneKeyAndDeleteTableEmptiesTheTable) {
    auto& db = Store();
    db.SetValue("mainapp", "a", int32_t{1});
    db.SetValue("mainapp", "b", int32_t{2});

    // Deleting a key that is not there is no error; the log is still empty at the end of the test.
    db.Delete("mainapp", "missing");
    EXPECT_FALSE(db.ContainKey("mainapp", "missing"));
    EXPECT_TRUE(db.ContainKey("mainapp", "a"));

    db.Delete("mainapp", "a");
    EXPECT_FALSE(db.ContainKey("mainapp", "a"));
    EXPECT_EQ(db.GetValue("mainapp", "a", int32_t{-1}), -1);
    EXPECT_EQ(db.GetValue("mainapp", "b", int32_t{-1}), 2);

    db.DeleteTable("mainapp");
    EXPECT_FALSE(db.ContainKey("mainapp", "b"));
    EXPECT_EQ(db.GetValue("mainapp", "b", int32_t{-1}), -1);
    // The rows are gone but the table stays. This connection is a temporary and closes at the end
    // of the statement.
    EXPECT_TRUE(RawDb(DbFile()).HasTable("mainapp"));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(SQLiteTest, TablesAreSeparateAndKeysAreNeverPartOfTheStatement) {
    auto& db = Store();
    // Pasted into a statement, the first quote would end the literal, the OR would match every row
    // and the DROP would remove the table. Bound as a value, it is just an odd key.
    const std::string tricky = "x' OR '1'='1; DROP TABLE mainapp; --";
    db.SetValue("mainapp", tricky, "v1");
    db.SetValue("other_2", tricky, "v2");
    EXPECT_EQ(db.GetValue("mainapp", tricky, ""), "v1");
    EXPECT_EQ(db.GetValue("other_2", tricky, ""), "v2");
    EXPECT_FALSE(db.ContainKey("mainapp", "x"));
    EXPECT_TRUE(RawDb(DbFile()).HasTable("mainapp"));
}

TEST_F(SQLiteTest, ANullValueLogsTheNullLine) {
    auto& db = Store();
    // The table has to exist before the raw insert, because only the store's own calls create it
    // on demand.
    db.CreateTable("mainapp");
    RawDb(DbFile()).Exec("INSERT INTO mainapp (key, value) VALUES ('n', NULL)");

    EXPECT_TRUE(db.ContainKey("mainapp", "n"));
    // A string read tells NULL apart from a missing key: it gives nullopt, not the default "d".
    // The number reads below give their default, and the bool read gives false even though its
    // default is true.
    EXPECT_EQ(db.GetValue("mainapp", "n", "d"), std::nullopt);
    EXPECT_EQ(Errors(), std::vector<std::string>{"SQLITE>>mainapp   Key:n   是Null数据"});
    EXPECT_EQ(db.GetValue("mainapp", "n", int32_t{7}), 7);
    EXPECT_EQ(db.GetValue("mainapp", "n", 2.5), 2.5);
    EXPECT_FALSE(db.GetValue("mainapp", "n", true));
    // One line for each of the four reads; ContainKey adds none, as the row does exist.
    EXPECT_EQ(Errors().size(), 4u);
}

TEST_F(SQLiteTest, TextThatIsNotTheRequestedNumberLogsAndGivesTheDefault) {
    auto& db = Store();
    // The whole text must be a number of the requested type. "1.5" is not cut to 1, "12abc" does
    // not give 12, and 99999999999 is above the int32_t maximum of 2147483647.
    const char* bad[] = {"abc", "", "1.5", "12abc", "99999999999", "0x10", "+-1", "1,5"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        db.SetValue("mainapp", "n", text);
        size_t before = Errors().size();
        EXPECT_EQ(db.GetValue("mainapp", "n", int32_t{-3}), -3);
        auto errors = Errors();
        // Stops here if no line was added, since back() on an empty list is undefined.
        ASSERT_EQ(errors.size(), before + 1);
        EXPECT_NE(errors.back().find("mainapp"), std::string::npos);
        EXPECT_NE(errors.back().find("Key:n"), std::string::npos);
        // The message puts the stored text in quotes, so even an empty value can be seen in it.
        EXPECT_NE(errors.back().find(std::string("\"") + text + "\""), std::string::npos);
    }
    // The range depends on the type asked for: 1e39 is above the largest float, about 3.4e38, but
    // fits a double. The same row therefore gives the default for one and the value for the other.
    db.SetValue("mainapp", "n", "1e39");
    EXPECT_EQ(db.GetValue("mainapp", "n", 1.0f), 1.0f);
    EXPECT_EQ(db.GetValue("mainapp", "n", 1.0), 1e39);

    // Surrounding spaces and a leading plus, as another writer may leave them, still parse.
    db.SetValue("mainapp", "n", " +42 ");
    EXPECT_EQ(db.GetValue("mainapp", "n", int32_t{0}), 42);
    EXPECT_EQ(db.GetValue("mainapp", "n", int64_t{0}), 42);
    EXPECT_EQ(db.GetValue("mainapp", "n", 0.0f), 42.0f);
}

TEST_F(SQLiteTest, NumbersIgnoreTheProcessLocale) {
    struct CommaPoint : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    // The new locale owns the facet and deletes it. Streams made while it is global would write
    // 0.5 as "0,5", which is what the store has to avoid.
    std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
    auto& db = Store();
    db.SetValue("mainapp", "half", 0.5);
    db.SetValue("mainapp", "big", int32_t{1234567});
    // Put back before anything is checked, so the comma does not reach the other tests in this
    // process.
    std::locale::global(previous);

    RawDb raw(DbFile());
    EXPECT_EQ(raw.Values("mainapp", "half"), std::vector<std::string>{"0.5"});
    EXPECT_EQ(raw.Values("mainapp", "big"), std::vector<std::string>{"1234567"});
}

TEST_F(SQLiteTest, TableNamesThatAreNotIdentifiersAreRefused) {
    auto& db = Store();
    // Names are part of the statement text, so they are checked before use. Names such as
    // "mainapp" and "other_2" pass, while a leading digit, a space, punctuation or a non-ASCII
    // letter is refused.
    const char* names[] = {"", "main app", "mainapp; DROP TABLE mainapp", "1table", "a-b", "t\"x", "tablé"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        size_t before = Errors().size();
        db.SetValue(name, "k", "v");
        EXPECT_FALSE(db.ContainKey(name, "k"));
        EXPECT_EQ(db.GetValue(name, "k", "d"), "d");
        EXPECT_EQ(db.GetValue(name, "k", int32_t{5}), 5);
        db.Delete(name, "k");
        db.DeleteTable(name);
        db.CreateTable(name);
        // Seven calls, the two GetValue types included, and one error line from each.
        EXPECT_EQ(Errors().size(), before + 7);
    }
    // The database file was opened, but none of the refused calls created a table in it.
    EXPECT_EQ(RawDb(DbFile()).TableCount(), 0);
}

TEST_F(SQLiteTest, ValuesOutliveTheConnectionAndAClosedStoreLogsInsteadOfFailing) {
    Store().SetValue("mainapp", "kept", int64_t{99});
    // Closes the connection but keeps the instance, which does not reopen by itself: the read
    // below gives -1 although 99 is on disk.
    Store().CloseDB();

    Store().SetValue("mainapp", "after", "x");
    EXPECT_EQ(Store().GetValue("mainapp", "kept", int64_t{-1}), -1);
    EXPECT_FALSE(Store().ContainKey("mainapp", "kept"));
    EXPECT_FALSE(Errors().empty());

    // Makes the next Store() call open the file again. The value written before the close is
    // there; the one written after it was dropped, not held back for later.
    SQLite::ResetForTests();
    EXPECT_EQ(Store().GetValue("mainapp", "kept", int64_t{-1}), 99);
    EXPECT_FALSE(Store().ContainKey("mainapp", "after"));
}

TEST_F(SQLiteTest, AFileThatCannotBeOpenedIsLoggedAndCallsDoNothing) {
    // A plain file where the data folder should be: neither the folder nor the database can be made.
    fs::path blocked = folder_ / "blocked";
    std::ofstream(blocked) << "not a folder";
    engine::Application::SetPersistentDataPath(blocked.string());
    // The path is used only when the store opens, so the instance has to be dropped after the path
    // changes.
    SQLite::ResetForTests();

    Store().SetValue("mainapp", "k", "v");
    EXPECT_EQ(Store().GetValue("mainapp", "k", "d"), "d");
    EXPECT_FALSE(Errors().empty());
    EXPECT_NE(Errors().front().find("cannot open"), std::string::npos);
}

// A store that cannot be used says so once, naming the file and SQLite's reason, leaves the file
// as it was, and every call then does nothing: the app runs on without its stored values.
class UnusableStoreTest : public SQLiteTest {
protected:
    // Expects an empty error list on entry, because the count below covers all lines since the
    // listener was added or the list was cleared.
    void ExpectOneLineAndNoStore(const fs::path& file, const std::string& reason) {
        Store().SetValue("mainapp", "home_loading_start_time", int64_t{1});
        Store().SetValue("mainapp", "subapp_click", 0);
        Store().Delete("mainapp", "nextApp");
        Store().DeleteTable("mainapp");
        EXPECT_FALSE(Store().ContainKey("mainapp", "subapp_click"));
        // The defaults here are values that an empty result would not give by chance, so they show
        // that the default itself came back.
        EXPECT_EQ(Store().GetValue("mainapp", "mainapptxt", "failed"), "failed");
        EXPECT_EQ(Store().GetValue("mainapp", "wrapVersion", -1), -1);
        EXPECT_TRUE(Store().GetValue("mainapp", "audioToggle", true));
        auto errors = Errors();
        // Eight calls were made, but the failure is logged once, not once per call.
        ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
        EXPECT_NE(errors[0].find(file.string()), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find(reason), std::string::npos) << errors[0];
    }
};

// A file that is not a store would be unreadable at every start, and all it should remember lost
// each time: it is kept aside once, and a new store takes its place.
TEST_F(UnusableStoreTest, AFileThatIsNotADatabaseIsKeptAsideAndANewStoreStarts) {
    std::string bytes(5000, '\0');
    std::mt19937 random(7);
    for (char& c : bytes) c = static_cast<char>(random());
    { std::ofstream(DbFile(), std::ios::binary) << bytes; }
    Store().SetValue("mainapp", "extracted", "1");
    EXPECT_EQ(Store().GetValue("mainapp", "extracted", "none"), "1");
    auto errors = Errors();
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    EXPECT_EQ(errors[0], "SQLite>>> cannot open " + DbFile().string() + ": file is not a database; kept as " +
                             DbFile().string() + ".bad, starting a new store");
    EXPECT_TRUE(Store().openStatus());
    EXPECT_EQ(hubtest::ReadFile(folder_ / "data.db.bad"), bytes);

    // The next start opens the new store and finds what it kept, without a word.
    SQLite::ResetForTests();
    EXPECT_EQ(Store().GetValue("mainapp", "extracted", "none"), "1");
    EXPECT_EQ(Errors().size(), 1u);
}

TEST_F(UnusableStoreTest, ADataFolderThatCannotBeMadeGivesOneLine) {
    fs::path blocked = folder_ / "blocked";
    std::ofstream(blocked) << "not a folder";
    engine::Application::SetPersistentDataPath(blocked.string());
    SQLite::ResetForTests();
    // The expected path lies below a plain file, so opening it must fail whatever the user's
    // rights are.
    ExpectOneLineAndNoStore(blocked / "data.db", "unable to open database file");
}

TEST_F(UnusableStoreTest, AReadOnlyDataFolderOrFileGivesOneLine) {
    if (geteuid() == 0) GTEST_SKIP() << "file modes do not hold back root; run as another user to cover this";
    for (bool folderReadOnly : {true, false}) {
        SCOPED_TRACE(folderReadOnly ? "read-only folder" : "read-only file");
        SQLite::ResetForTests();
        Store().SetValue("mainapp", "kept", "1");
        SQLite::ResetForTests();
        log_.Clear();
        fs::path target = folderReadOnly ? folder_ : DbFile();
        auto mode = fs::status(target).permissions();
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::others_read);
        ExpectOneLineAndNoStore(DbFile(), "readonly");
        SQLite::ResetForTests();
        fs::permissions(target, mode);
        EXPECT_EQ(RawDb(DbFile()).Values("mainapp", "kept"), std::vector<std::string>{"1"});
    }
}

} // namespace
