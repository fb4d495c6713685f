/*
 * Builds a private folder tree and points the static KezPaths roots at it until the object goes.
 * Those roots are shared by the whole process, so keep one object alive at a time: the end of
 * either of two would reset them for both.
 */
#include "support/TempRoots.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Kez/KezPaths.h"

namespace KezTest {

TempRoots::TempRoots() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kez-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Taken only now, since mkdtemp writes the folder's real name over the X's in place.
    m_base = pattern;
    m_tmp = m_base + "/tmp/";
    m_etc = m_base + "/etc/";
    m_driver = m_base + "/kezdriver/";
    m_lib = m_base + "/lib/";
    m_bin = m_base + "/bin/";
    for (const std::string* folder : {&m_tmp, &m_etc, &m_driver, &m_lib, &m_bin}) std::filesystem::create_directories(*folder);
    Kez::KezPaths::setRoots(m_tmp, m_etc);
    Kez::KezPaths::setInstallRoots(m_driver, m_lib, m_bin);
}

TempRoots::~TempRoots() {
    Kez::KezPaths::setRoots("", "");
    Kez::KezPaths::setInstallRoots("", "", "");
    std::error_code ignored;
    std::filesystem::remove_all(m_base, ignored);
}

void TempRoots::touchEtc(const std::string& name) const { std::ofstream(m_etc + name).flush(); }
void TempRoots::touchTmp(const std::string& name) const { std::ofstream(m_tmp + name).flush(); }

// A file that cannot be opened reads as empty text, with no error.
std::string TempRoots::readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace KezTest
