// Points the library's fixed folders ("/tmp/", "/usr/local/etc/" and the
// virtual scanner's "/etc/kez/kezdriver/", "/usr/local/lib/",
// "/usr/local/bin/") at fresh temporary folders for the lifetime of the
// object, so tests never touch the real names.
#pragma once

#include <string>

namespace KezTest {

class TempRoots {
public:
    TempRoots();
    ~TempRoots();
    TempRoots(const TempRoots&) = delete;
    TempRoots& operator=(const TempRoots&) = delete;

    const std::string& tmp() const { return m_tmp; }  // ends with '/'
    const std::string& etc() const { return m_etc; }  // ends with '/'
    const std::string& driver() const { return m_driver; }  // ends with '/'
    const std::string& lib() const { return m_lib; }        // ends with '/'
    const std::string& bin() const { return m_bin; }        // ends with '/'
    const std::string& base() const { return m_base; }      // the folder holding them all

    // Creates (or empties) a file under the etc or tmp folder.
    void touchEtc(const std::string& name) const;
    void touchTmp(const std::string& name) const;
    static std::string readFile(const std::string& path);

private:
    std::string m_base;
    std::string m_tmp;
    std::string m_etc;
    std::string m_driver;
    std::string m_lib;
    std::string m_bin;
};

}  // namespace KezTest
