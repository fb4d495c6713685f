// Points the library's fixed folders ("/tmp/", "/usr/local/etc/") at fresh
// temporary folders for the lifetime of the object, so tests never touch
// the real names.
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

    // Creates (or empties) a file under the etc or tmp folder.
    void touchEtc(const std::string& name) const;
    void touchTmp(const std::string& name) const;
    static std::string readFile(const std::string& path);

private:
    std::string m_base;
    std::string m_tmp;
    std::string m_etc;
};

}  // namespace KezTest
