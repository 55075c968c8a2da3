/*
 * Makes the directory with mkdtemp, which writes the unique name into the pattern itself, and
 * deletes the tree ignoring errors.
 */
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

namespace strova {

TempDir::TempDir() {
  std::string pattern = ::testing::TempDir() + "strova_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  m_strPath = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(m_strPath, ignored);
}

}  // namespace strova
