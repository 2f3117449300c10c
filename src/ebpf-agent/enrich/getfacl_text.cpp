/*
 * Composes the listing inside this process through libacl: a header with name, owner, group and
 * any special mode bits, then the access entries, then a directory's default entries. A failed
 * stat, ACL read or conversion to text gives an empty result, not a partial listing.
 */
#include "ebpf-agent/enrich/getfacl_text.hpp"

#include <acl/libacl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

namespace vardex::agent::enrich {

namespace {

// getfacl doubles a backslash and writes the listed characters as a backslash and three octal digits.
std::string quoted(std::string_view text, std::string_view special)
{
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (special.find(c) != std::string_view::npos) {
            char octal[5];
            // A space (32) becomes \040: four characters and the NUL exactly fill the buffer.
            std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
            out += octal;
        } else {
            out += c;
        }
    }
    return out;
}

// Serves users and groups alike: `lookup` is the reentrant database call and `name` selects the
// struct member to print. An id with no entry, or a failed lookup, is printed as a number. The
// name found points into `buffer`, so it is copied out before returning.
template <typename Entry, typename Lookup>
std::string id_name(unsigned id, Lookup lookup, char* Entry::*name)
{
    std::vector<char> buffer(16384);
    Entry entry{};
    Entry* found = nullptr;
    if (lookup(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return quoted(found->*name, " \t\n\r");
    return std::to_string(id);
}

std::string flags(mode_t mode)
{
    // The order is setuid, setgid, sticky: mode 02755 gives "-s-".
    return {mode & S_ISUID ? 's' : '-', mode & S_ISGID ? 's' : '-', mode & S_ISVTX ? 't' : '-'};
}

struct acl_deleter {
    // acl_free releases ACL objects and the texts libacl makes from them, so one deleter serves
    // both pointer types.
    void operator()(void* object) const { acl_free(object); }
};
using acl_ptr = std::unique_ptr<std::remove_pointer_t<acl_t>, acl_deleter>;
using text_ptr = std::unique_ptr<char, acl_deleter>;

bool append_entries(std::string& out, const acl_ptr& acl, const char* prefix)
{
    const text_ptr text(acl_to_any_text(acl.get(), prefix, '\n', TEXT_SOME_EFFECTIVE));
    if (!text)
        return false;
    out += text.get();
    out += '\n';
    return true;
}

} // namespace

std::string getfacl_text(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {};
    const acl_ptr access(acl_get_file(path.c_str(), ACL_TYPE_ACCESS));
    if (!access)
        return {};
    acl_ptr defaults;
    if (S_ISDIR(info.st_mode)) {
        defaults.reset(acl_get_file(path.c_str(), ACL_TYPE_DEFAULT));
        if (!defaults)
            return {};
    }

    // "/etc/passwd" is shown as "etc/passwd"; a path of slashes alone has nothing left and is
    // shown as ".".
    const std::size_t name_start = path.find_first_not_of('/');
    std::string text = "# file: ";
    text += quoted(name_start == std::string::npos ? "." : std::string_view(path).substr(name_start), "\n\r");
    text += "\n# owner: " + id_name<passwd>(info.st_uid, getpwuid_r, &passwd::pw_name);
    text += "\n# group: " + id_name<group>(info.st_gid, getgrgid_r, &group::gr_name);
    text += '\n';
    if ((info.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0)
        text += "# flags: " + flags(info.st_mode) + '\n';
    if (!append_entries(text, access, nullptr))
        return {};
    // A directory without a default ACL yields an ACL with no entries, which is not a failure and
    // adds nothing.
    if (defaults && acl_entries(defaults.get()) > 0 && !append_entries(text, defaults, "default:"))
        return {};
    return text;
}

} // namespace vardex::agent::enrich
