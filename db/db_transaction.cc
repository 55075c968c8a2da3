#include "db/db_transaction.h"

#include "db/db_connection.h"
#include "db/db_logic.h"

namespace strova {

DBTransaction::DBTransaction(CDBLogic* db) : m_pDB(db) {
  if (!m_pDB->BeginTrans()) return;
  m_pConn = m_pDB->ConnectionOpen();  // BeginTrans may have replaced a lost one
  m_bOpen = m_pConn != nullptr && m_pConn->in_transaction();
}

DBTransaction::~DBTransaction() {
  // A broken connection is not rolled back here: the pool closes it, and the
  // server drops what it held.
  if (m_bOpen && !m_pConn->broken()) m_pDB->RollbackTrans();
}

bool DBTransaction::Commit() {
  if (!m_bOpen) return false;
  m_bOpen = false;
  // A connection that broke was dropped by the failing call; whatever the
  // object would lease now holds nothing of this transaction.
  if (m_pConn->broken()) return false;
  if (m_pDB->CommitTrans()) return true;
  m_pDB->RollbackTrans();
  return false;
}

}  // namespace strova
