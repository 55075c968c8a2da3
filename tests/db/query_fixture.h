// QueryFixture: the database test fixture with the tables the queries read
// (only the columns they use) and helpers that add rows through bound
// parameters. MEMBERID is COLLATE NOCASE on SQLite, as in the shipped schema;
// on PostgreSQL it is case-sensitive and the look-up lower-cases both sides.
#pragma once

#include <memory>
#include <string>

#include "db/db_master.h"
#include "tests/db/db_fixture.h"

namespace strova {

class QueryFixture : public DBFixture {
 protected:
  void SetUp() override;

  // A CDBMaster on the test database, with the backend's type or `type`.
  std::unique_ptr<CDBMaster> NewMaster() const { return NewMaster(GetParam()); }
  std::unique_ptr<CDBMaster> NewMaster(int32_t type) const;

  void AddMember(int32_t key, const std::string& id, const char* password);  // null: NULL
  void AddRelation(int32_t member, int32_t group);
  void AddGroup(int32_t key, int32_t parent, int32_t depth, int32_t position, const char* guest = "0");
  void AddFolder(int32_t key, const std::string& path);
  void AddUserAuthority(const std::string& letter, int32_t folder, int32_t member);
  void AddGroupAuthority(const std::string& letter, int32_t folder, int32_t group);
  // Makes every delete from (or update of) `table` fail.
  void RefuseDeletes(const std::string& table);
  void RefuseUpdates(const std::string& table);
  // The number of rows a selection returns.
  int Count(const std::string& sql, const DBParams& params = {});

  void Run(const std::string& sql, const DBParams& params);
};

}  // namespace strova
