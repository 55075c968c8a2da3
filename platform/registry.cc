/*
 * Works on one registry key by remembering its path: each read fetches the registry data anew,
 * each write goes through the file's Update, and both look the key up again. A key deleted after
 * Open is therefore noticed and reported as kRegistryKeyDeleted. Without a successful Open, reads
 * and writes end in kRegistryInvalidHandle. Each read or write replaces the last status, type and
 * size, so callers must pick them up before the next one.
 */
#include "platform/registry.h"

#include <memory>

namespace strova {
namespace {

// Backslashes at both ends are dropped, so "\SOFTWARE\A\" under the local machine root becomes
// "HKEY_LOCAL_MACHINE\SOFTWARE\A". An empty path, or one of backslashes alone, names the root
// itself.
std::string FullPath(RegistryRoot root, const std::string& path) {
  std::string full = root == RegistryRoot::kClassesRoot ? "HKEY_CLASSES_ROOT" : "HKEY_LOCAL_MACHINE";
  size_t b = path.find_first_not_of('\\');
  size_t e = path.find_last_not_of('\\');
  if (b != std::string::npos) full += "\\" + path.substr(b, e - b + 1);
  return full;
}

}  // namespace

CRegistry::CRegistry(RegistryRoot root) : m_root(root) {}

CRegistry::~CRegistry() { Close(); }

bool CRegistry::Open(const std::string& path) {
  // Closing first means that a failed Open leaves no key open, not the previous one.
  Close();
  m_strKeyPath = path;
  m_dwLastType = 0;
  m_dwLastSize = 0;
  m_strLastError.clear();
  RegistryFile& file = ProcessRegistryFile();
  std::shared_ptr<const RegistryData> data;
  m_lLastStatus = file.Read(&data, &m_strLastError);
  if (m_lLastStatus != kRegistrySuccess) return false;
  if (!data->KeyExists(FullPath(m_root, path))) {
    m_lLastStatus = kRegistryFileNotFound;
    return false;
  }
  // The key is opened for reading and writing, so the file must be writable.
  if (!file.Writable(&m_strLastError)) {
    m_lLastStatus = kRegistryAccessDenied;
    return false;
  }
  m_bOpen = true;
  return true;
}

bool CRegistry::ReadString(const std::string& name, std::string* out) {
  uint32_t type = 0;
  std::string data;
  if (!ReadValue(name, &type, &data)) return false;
  *out = RegistryDataText(data);
  return true;
}

bool CRegistry::ReadNumber(const std::string& name, uint32_t* out) {
  uint32_t type = 0;
  std::string data;
  if (!ReadValue(name, &type, &data)) return false;
  // The last type and size stay as ReadValue set them, so the caller can still report how long the
  // value is.
  if (data.size() > 4) {
    m_lLastStatus = kRegistryMoreData;
    return false;
  }
  uint32_t value = 0;
  // Little-endian: 10 27 00 00 gives 0x2710, 10000. Shorter data is extended with zeros, and empty
  // data reads as 0.
  for (size_t i = data.size(); i > 0; --i) value = (value << 8) | static_cast<unsigned char>(data[i - 1]);
  *out = value;
  return true;
}

bool CRegistry::WriteString(const std::string& name, const std::string& value) {
  std::string data = RegistryStringData(value);
  // Must come before the move below, which gives the data away. The size and type are those of the
  // attempt, even when the write fails.
  m_dwLastSize = static_cast<uint32_t>(data.size());
  m_dwLastType = kRegSz;
  m_lLastStatus = WriteValue(name, kRegSz, std::move(data));
  return m_lLastStatus == kRegistrySuccess;
}

int32_t CRegistry::WriteNumber(const std::string& name, uint32_t value) {
  m_dwLastSize = 4;
  m_dwLastType = kRegDword;
  m_lLastStatus = WriteValue(name, kRegDword, RegistryDwordData(value));
  return m_lLastStatus;
}

void CRegistry::Close() { m_bOpen = false; }

bool CRegistry::ReadValue(const std::string& name, uint32_t* type, std::string* data) {
  // Cleared up front so that a failed read does not show the type and size of an earlier value.
  m_dwLastType = 0;
  m_dwLastSize = 0;
  if (!m_bOpen) {
    m_lLastStatus = kRegistryInvalidHandle;
    return false;
  }
  std::shared_ptr<const RegistryData> registry;
  m_lLastStatus = ProcessRegistryFile().Read(&registry);
  if (m_lLastStatus != kRegistrySuccess) return false;
  std::string key = FullPath(m_root, m_strKeyPath);
  if (!registry->KeyExists(key)) {
    m_lLastStatus = kRegistryKeyDeleted;
    return false;
  }
  const RegistryValue* value = registry->FindValue(key, name);
  if (value == nullptr) {
    m_lLastStatus = kRegistryFileNotFound;
    return false;
  }
  m_dwLastType = value->type;
  m_dwLastSize = static_cast<uint32_t>(value->data.size());
  *type = value->type;
  *data = value->data;
  return true;
}

int32_t CRegistry::WriteValue(const std::string& name, uint32_t type, std::string data) {
  if (!m_bOpen) return kRegistryInvalidHandle;
  std::string key = FullPath(m_root, m_strKeyPath);
  return ProcessRegistryFile().Update([&](RegistryData* registry) {
    // Checked inside the update, on the same data that is then changed; a missing key is reported,
    // not created.
    if (!registry->KeyExists(key)) return kRegistryKeyDeleted;
    registry->SetValue(key, name, type, std::move(data));
    return kRegistrySuccess;
  });
}

}  // namespace strova
