#include "ftp/server_settings.h"

#include "db/db_master.h"

namespace strova {

void ReadCryptTypeSetting(ServerSettings* settings) {
  int crypt_type = 0;
  CDBMaster db;
  if (db.ReadCryptType(&crypt_type)) settings->crypt_type = crypt_type;
}

}  // namespace strova
