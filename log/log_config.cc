#include "log/log_config.h"

#include <sys/stat.h>

#include "platform/registry.h"
#include "platform/instance.h"

namespace strova {
namespace {

// Creates the directory named by the text up to and including each '/'.
void CreateEveryLevel(const std::string& path) {
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (slash == 0) continue;  // the root
    ::mkdir(path.substr(0, slash + 1).c_str(), 0755);  // failures (an existing level) are ignored
  }
}

}  // namespace

void CLogConfig::Load(const std::string& service_name) {
  CRegistry key;
  if (key.Open(kLogManagerKey)) {
    key.ReadString("LogPath", &m_strLogPath);
    key.ReadNumber("DeleteLogAfterDuration", &m_nDeleteLogAfterDuration);
    key.ReadNumber("KeepingDuration", &m_nKeepingDuration);
    key.ReadNumber("LogEnable", &m_nLogEnable);
    key.ReadNumber("LogDB", &m_nLogDB);
  }
  if (m_strLogPath.empty()) {
    m_strLogPath = InstancePath("LogFiles/");
  } else if (m_strLogPath[0] != '/') {
    // Where the suite names the executable's directory, this build has the instance's.
    m_strLogPath = InstancePath(m_strLogPath);
  }
  if (m_strLogPath.back() != '/') m_strLogPath.push_back('/');
  m_strLogPath += service_name + "/";
  CreateEveryLevel(m_strLogPath);
  key.Close();
}

}  // namespace strova
