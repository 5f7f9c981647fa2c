/*
 * Exercises the SQLite wrapper against a real database file in a temporary folder: binding and
 * reading values, error codes, transactions, locking between connections, read-only access and
 * LIKE escaping. SetUp opens a raw connection and creates table t, so each test starts with that
 * table empty. Tests that need a competing or restricted view open further connections to the same
 * file. Parameters are numbered from 1 and result columns from 0.
 */
#include "db/connection.h"

#include <gtest/gtest.h>

#include "db_fixture.h"

namespace vellumio::db::testing {
namespace {

// The connection sits in an optional because it is opened in SetUp, not when the fixture is
// constructed. No schema steps run on it, so t is the sole table at the start.
class ConnectionTest : public DbTest {
 protected:
  void SetUp() override {
    conn_.emplace(connect());
    exec(*conn_, "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, score REAL);");
  }
  std::optional<Connection> conn_;
};

TEST_F(ConnectionTest, BindsEveryKindOfValue) {
  // The quotes and the DROP TABLE must come back as plain data, which holds because the text is
  // bound and never becomes part of the SQL.
  ASSERT_TRUE(conn_->execute("INSERT INTO t (id, name, score) VALUES (?1, ?2, ?3)", int64_t{1},
                             std::string_view("it's \"quoted\"; DROP TABLE t;"), 2.5));
  // An empty optional and std::nullopt both bind NULL, and a plain int is accepted beside int64_t.
  ASSERT_TRUE(conn_->execute("INSERT INTO t (id, name, score) VALUES (?1, ?2, ?3)", 2,
                             std::optional<std::string>(), std::nullopt));
  // A default string_view has a null data pointer, which sqlite3_bind_text would store as NULL.
  // The wrapper has to turn it into empty text, as the type check on the third row confirms.
  ASSERT_TRUE(conn_->execute("INSERT INTO t (id, name) VALUES (?1, ?2)", 3, std::string_view()));
  // Counts the rows of the latest statement, not the three inserted so far.
  EXPECT_EQ(conn_->changes(), 1);

  auto st = *conn_->prepare("SELECT id, name, score FROM t ORDER BY id");
  ASSERT_TRUE(*st.step());
  EXPECT_EQ(st.column_int64(0), 1);
  EXPECT_EQ(st.column_text(st.column_index("name")), "it's \"quoted\"; DROP TABLE t;");
  EXPECT_EQ(st.column_double(2), 2.5);
  ASSERT_TRUE(*st.step());
  EXPECT_EQ(st.column_type(1), ColumnType::kNull);
  EXPECT_EQ(st.column_type(2), ColumnType::kNull);
  ASSERT_TRUE(*st.step());
  EXPECT_EQ(st.column_type(1), ColumnType::kText);  // empty text is not NULL
  EXPECT_FALSE(*st.step());
  EXPECT_EQ(st.column_index("nope"), -1);
}

// A parameter list assembled at run time: each kind lands as its storage class, and a list
// whose length differs from the placeholders binds nothing and never runs.
TEST_F(ConnectionTest, BindsAValueListOnlyWhenItFitsThePlaceholders) {
  // The columns have no declared type, so SQLite converts nothing on insert and typeof reports
  // exactly the class that was bound.
  exec(*conn_, "CREATE TABLE v (a, b, c, d, e);");
  const std::vector<SqlValue> values = {nullptr, int64_t{-7}, 0.5, std::string("x"),
                                        SqlBlob{0x00, 0xff}};
  auto insert = *conn_->prepare("INSERT INTO v VALUES (?1, ?2, ?3, ?4, ?5)");
  EXPECT_EQ(insert.parameter_count(), 5);
  ASSERT_TRUE(insert.bind_values(values));
  ASSERT_TRUE(insert.run());

  auto st = *conn_->prepare(
      "SELECT typeof(a), typeof(b), typeof(c), typeof(d), typeof(e), "
      "b, c, d, hex(e) FROM v");
  ASSERT_TRUE(*st.step());
  const char* types[] = {"null", "integer", "real", "text", "blob"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(st.column_text(i), types[i]) << i;
  EXPECT_EQ(st.column_int64(5), -7);
  EXPECT_EQ(st.column_double(6), 0.5);
  EXPECT_EQ(st.column_text(7), "x");
  // The leading 00 shows that the blob is bound by length and does not end at a zero byte.
  EXPECT_EQ(st.column_text(8), "00FF");

  for (size_t n : {size_t{4}, size_t{6}}) {
    std::vector<SqlValue> wrong(n, int64_t{1});
    auto again = *conn_->prepare("INSERT INTO v VALUES (?1, ?2, ?3, ?4, ?5)");
    auto bound = again.bind_values(wrong);
    ASSERT_FALSE(bound) << n;
    EXPECT_EQ(bound.error().code(), std::error_code(25 /* SQLITE_RANGE */, sqlite_category()));
    EXPECT_EQ(bound.error().message(),
              fmt::format("wrong number of parameters: {} given, the statement needs 5", n));
  }
  // An empty list is a mismatch too when the statement has a placeholder; ?1 is not silently left
  // as NULL.
  auto none = *conn_->prepare("SELECT * FROM v WHERE a = ?1");
  EXPECT_FALSE(none.bind_values({}));
  // One row, from the matching list at the top, shows that none of the refused lists left anything
  // behind.
  auto count = *conn_->prepare("SELECT COUNT(*) FROM v");
  ASSERT_TRUE(*count.step());
  EXPECT_EQ(count.column_int64(0), 1);
}

TEST_F(ConnectionTest, ErrorsCarrySqliteMessagesAndCodes) {
  // The syntax error surfaces in prepare, before anything runs.
  auto bad = conn_->prepare("SELEC 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().full_message(), "near \"SELEC\": syntax error");
  ASSERT_TRUE(conn_->execute("INSERT INTO t (id) VALUES (1)"));
  auto dup = conn_->execute("INSERT INTO t (id) VALUES (1)");
  ASSERT_FALSE(dup);
  EXPECT_TRUE(is_constraint(dup.error()));
  EXPECT_FALSE(is_busy(dup.error()));
}

TEST_F(ConnectionTest, TransactionRollsBackUnlessCommitted) {
  {
    // Never committed, so the end of this block rolls the insert back and returns the connection
    // to autocommit.
    auto tx = *Transaction::begin(*conn_);
    ASSERT_TRUE(conn_->execute("INSERT INTO t (id) VALUES (1)"));
    EXPECT_FALSE(conn_->autocommit());
  }
  EXPECT_TRUE(conn_->autocommit());
  EXPECT_EQ(query_text(*conn_, "SELECT count(*) FROM t"), "0");
  {
    auto tx = *Transaction::begin(*conn_, Transaction::Kind::kImmediate);
    ASSERT_TRUE(conn_->execute("INSERT INTO t (id) VALUES (2)"));
    ASSERT_TRUE(tx.commit());
  }
  // Just "2" and not "1,2": the later commit does not revive the row rolled back earlier.
  EXPECT_EQ(query_text(*conn_, "SELECT group_concat(id) FROM t"), "2");
}

TEST_F(ConnectionTest, WriterMeetingAHeldLockFailsBusy) {
  // An immediate transaction takes the write lock at begin, without writing anything, and holds it
  // until tx is destroyed at the end of the test.
  auto tx = *Transaction::begin(*conn_, Transaction::Kind::kImmediate);
  auto other = *Connection::open(db_file());
  exec(other, "PRAGMA busy_timeout = 0");  // fail at once instead of waiting out the timeout
  auto r = other.execute("INSERT INTO t (id) VALUES (9)");
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_busy(r.error()));
  EXPECT_EQ(query_text(other, "PRAGMA busy_timeout"), "0");
  // The timeout belongs to a connection, not to the file: the 0 set on the other one does not
  // carry over, and a new connection starts with 5000 milliseconds.
  auto fresh = *Connection::open(db_file());
  EXPECT_EQ(query_text(fresh, "PRAGMA busy_timeout"), "5000");
}

TEST_F(ConnectionTest, ReadOnlyConnectionNeverWrites) {
  auto ro = *Connection::open(db_file(), OpenMode::kReadOnly);
  EXPECT_EQ(query_text(ro, "SELECT count(*) FROM t"), "0");
  auto r = ro.execute("INSERT INTO t (id) VALUES (1)");
  ASSERT_FALSE(r);
  // The folder exists, since SetUp created it, so what fails is opening a missing file: read-only
  // mode must not create one.
  EXPECT_FALSE(Connection::open(root() / "absent.db", OpenMode::kReadOnly));
}

TEST_F(ConnectionTest, LikeEscapingMatchesOnlyTheLiteralText) {
  exec(*conn_,
       "INSERT INTO t (id, name) VALUES (1, '50% off'), (2, '50 percent off'), (3, 'a_b'),"
       "(4, 'axb'), (5, 'back\\slash'), (6, 'back/slash');");
  // Without the C++ escapes, 50%_\x becomes 50\%\_\\x. The backslash must be escaped as well, or
  // it would act as an escape for the character after it.
  EXPECT_EQ(escape_like("50%_\\x"), "50\\%\\_\\\\x");
  struct Case {
    const char* needle;
    // Unescaped, "50%" would also find row 2 and "a_b" would also find row 4. An empty needle
    // gives the pattern '%%', which matches all six names.
    const char* ids;
  } cases[] = {{"50%", "1"}, {"a_b", "3"}, {"\\", "5"}, {"", "1,2,3,4,5,6"}};
  for (const auto& c : cases) {
    // SQLite's LIKE has no escape character by default, so kLikeEscape must directly follow the
    // pattern. The inner query sorts the ids so that the joined list can be compared as text.
    auto st = *conn_->prepare(
        "SELECT group_concat(id) FROM (SELECT id FROM t WHERE name LIKE '%' || ?1 || '%' " +
        std::string(kLikeEscape) + " ORDER BY id)");
    ASSERT_TRUE(st.bind(1, escape_like(c.needle)));
    ASSERT_TRUE(*st.step());
    EXPECT_EQ(st.column_text(0), c.ids) << c.needle;
  }
}

}  // namespace
}  // namespace vellumio::db::testing
