// Mail references on PostgreSQL: a write replaces the number's reference in
// one statement, and every statement waits for the server's disk.
#include "server/storage/postgresql/postgresql_mail_references.h"

#include <utility>

namespace korvane {
namespace {

using pg::access;

// Stores one byte string under each 32-bit number. The constructor creates the table and defines
// the statements that the other methods later run on the shared session, through guarded. The
// number column is bigint because a uint32_t reaches 4294967295, past the 2147483647 that integer
// can hold.
constexpr const char* schema_sql =
    "CREATE TABLE IF NOT EXISTS mail_references (number bigint PRIMARY KEY, reference bytea NOT NULL)";

class postgresql_mail_references final : public mail_reference_store {
 public:
  explicit postgresql_mail_references(std::shared_ptr<pg::session> session) : session_(std::move(session)) {
    pg::session& s = *session_;
    guarded([&] {
      pg::transaction t(s);
      s.execute(pg::lock_schema_sql);
      s.execute(schema_sql);
      t.commit();
    });
    read_ = s.define("SELECT reference FROM mail_references WHERE number = $1::bigint");
    write_ = s.define(
        "INSERT INTO mail_references (number, reference) VALUES ($1::bigint, $2::bytea)"
        " ON CONFLICT (number) DO UPDATE SET reference = excluded.reference");
    remove_ = s.define("DELETE FROM mail_references WHERE number = $1::bigint");
    numbers_ = s.define("SELECT number FROM mail_references ORDER BY number");
  }

  std::optional<std::string> read(uint32_t number) override {
    return guarded([&]() -> std::optional<std::string> {
      pg::result r = session_->run(read_, pg::parameters().integer(number), access::read);
      // No row gives nullopt, while a stored reference of zero bytes gives an empty string, so
      // callers can tell the two apart.
      if (r.rows() == 0) return std::nullopt;
      return std::string(r.bytes(0, 0));
    });
  }
  void write(uint32_t number, std::string_view bytes) override {
    guarded([&] { session_->run(write_, pg::parameters().integer(number).bytes(bytes), access::write); });
  }
  void remove(uint32_t number) override {
    // Deleting a number that has no row matches nothing and is not an error.
    guarded([&] { session_->run(remove_, pg::parameters().integer(number), access::write); });
  }
  std::vector<uint32_t> numbers() override {
    return guarded([&] {
      pg::result r = session_->run(numbers_, pg::parameters(), access::read);
      std::vector<uint32_t> out;
      // The cast loses nothing for rows made by write, which takes its number as a uint32_t.
      for (int row = 0; row < r.rows(); ++row) out.push_back(static_cast<uint32_t>(r.integer(row, 0)));
      return out;
    });
  }

 private:
  // Runs f and passes its result through, void included. Only pg::error is reworded as
  // std::runtime_error; other exceptions leave unchanged.
  template <typename F>
  auto guarded(F&& f) -> decltype(f()) {
    try {
      return f();
    } catch (const pg::error& e) {
      throw std::runtime_error(std::string("mail references: ") + e.what());
    }
  }

  std::shared_ptr<pg::session> session_;
  // These ids come from define on session_ and are run on that same session.
  pg::session::statement_id read_, write_, remove_, numbers_;
};

}  // namespace

std::unique_ptr<mail_reference_store> open_postgresql_mail_references(std::shared_ptr<pg::session> session) {
  return std::make_unique<postgresql_mail_references>(std::move(session));
}

}  // namespace korvane
