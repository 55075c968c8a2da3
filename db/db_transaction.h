// DBTransaction: one transaction on the one connection a database object
// holds, begun at construction and rolled back at destruction unless it was
// committed. The statements of the transaction run through the same object
// (ExecuteSQL and the queries), which keep using that connection; a caller
// stops at the first failed statement, since a connection lost in the middle
// is replaced by a new one outside the transaction.
#pragma once

#include <memory>

namespace strova {

class CDBConnection;
class CDBLogic;

class DBTransaction {
 public:
  // Begins (BeginTrans); ok() tells whether that worked.
  explicit DBTransaction(CDBLogic* db);
  // Rolls back when begun and not committed.
  ~DBTransaction();
  DBTransaction(const DBTransaction&) = delete;
  DBTransaction& operator=(const DBTransaction&) = delete;

  bool ok() const { return m_bOpen; }

  // Commits. False, and nothing committed, when the transaction is not open,
  // its connection was lost, or the commit failed (then it is rolled back).
  bool Commit();

 private:
  CDBLogic* m_pDB;
  std::shared_ptr<CDBConnection> m_pConn;  // the connection the transaction runs on
  bool m_bOpen = false;
};

}  // namespace strova
