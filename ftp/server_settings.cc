#include "ftp/server_settings.h"

#include "db/db_master.h"

namespace strova {

ServerSettings& GetServerSettings() {
  static ServerSettings settings;
  return settings;
}

void ReadCryptTypeSetting() {
  int crypt_type = 0;
  CDBMaster db;
  if (db.ReadCryptType(&crypt_type)) GetServerSettings().crypt_type = crypt_type;
}

}  // namespace strova
