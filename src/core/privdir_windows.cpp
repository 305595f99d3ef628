// Private folders on Windows: a protected access list that grants the user
// alone, inherited by everything made inside, in a parent that lets no one
// else delete or rename what is in it. A folder that is there is checked on a
// handle opened without following a reparse point.
#include <windows.h>

#include <aclapi.h>

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "core/filepath.h"
#include "core/format.h"
#include "core/fspath.h"
#include "core/handle.h"
#include "core/outfile.h"
#include "core/privdir.h"
#include "core/wintext.h"

namespace vel::core {
namespace {

using win::ErrorText;
using win::Wide;

// The user's SID and an access list with one entry: the user, full control,
// inherited by files and folders.
class UserOnly {
 public:
  UserOnly() = default;
  // Copying is deleted because sd_ points into acl_ and attrs_ points at sd_, so a copy would
  // point into the original object.
  UserOnly(const UserOnly&) = delete;
  UserOnly& operator=(const UserOnly&) = delete;
  // Init must succeed before Sid, Acl or Attributes are used; both vectors are empty until then.
  Result<void> Init() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
      return Fail(Sprintf("open process token: %s", ErrorText(::GetLastError())));
    }
    Handle owned(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, user_.data(), size, &size)) {
      return Fail(Sprintf("query process token: %s", ErrorText(::GetLastError())));
    }
    // Room for the list header and one access-allowed entry that carries this user's SID.
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(Sid());
    acl_.resize(aclSize);
    // The list gets one entry, full access for the user, inherited by files and subfolders. The
    // descriptor is marked protected so that the parent's entries are not inherited into the new
    // folder.
    if (!::InitializeAcl(Acl(), aclSize, ACL_REVISION) ||
        !::AddAccessAllowedAceEx(Acl(), ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS,
                                 Sid()) ||
        !::InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&sd_, TRUE, Acl(), FALSE) ||
        !::SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return Fail(Sprintf("build access list: %s", ErrorText(::GetLastError())));
    }
    // The third field (FALSE) keeps handles from being inherited; only the security descriptor
    // matters here.
    attrs_ = {sizeof(SECURITY_ATTRIBUTES), &sd_, FALSE};
    return {};
  }
  PSID Sid() { return reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid; }
  PACL Acl() { return reinterpret_cast<PACL>(acl_.data()); }
  SECURITY_ATTRIBUTES* Attributes() { return &attrs_; }

 private:
  std::vector<BYTE> user_;
  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR sd_{};
  SECURITY_ATTRIBUTES attrs_{};
};

// The well-known SID is built for the local machine (no domain) and compared; if it cannot be
// built, the answer is false.
bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  BYTE buf[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof buf;
  return ::CreateWellKnownSid(type, nullptr, buf, &size) && ::EqualSid(sid, buf);
}

// The user, or a group of the user's (the administrators own what an elevated user makes).
bool isUsersOwn(UserOnly& u, PSID owner) {
  if (::EqualSid(owner, u.Sid())) return true;
  BOOL member = FALSE;
  // With a null token, CheckTokenMembership checks the calling thread's token, so an owner that is
  // a group the user is in counts.
  return ::CheckTokenMembership(nullptr, owner, &member) && member;
}

// Whether an entry of the list grants some of the rights to someone other
// than the user, the system and the administrators.
bool othersGranted(UserOnly& u, PACL dacl, DWORD rights) {
  // Only access-allowed entries are read, and an entry that cannot be fetched counts as a grant.
  // Denials are skipped, so they never offset an allow. Unlike checkParent, inherit-only entries
  // are counted as well.
  if (dacl == nullptr) return true;  // no list: everyone may do everything
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!::GetAce(dacl, i, &raw)) return true;
    auto* header = static_cast<ACE_HEADER*>(raw);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    if ((ace->Mask & rights) == 0) continue;
    PSID sid = &ace->SidStart;
    if (::EqualSid(sid, u.Sid()) || isWellKnown(sid, WinLocalSystemSid) ||
        isWellKnown(sid, WinBuiltinAdministratorsSid) || isWellKnown(sid, WinCreatorOwnerSid)) {
      continue;
    }
    return true;
  }
  return false;
}

// Rights that let someone change the folder's content, delete it or its children, or change its
// list or owner.
constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                               WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
constexpr DWORD kReadRights = FILE_READ_DATA | FILE_TRAVERSE | GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL;

// The same set of SIDs that othersGranted skips over.
bool isTrusted(UserOnly& u, PSID sid) {
  return ::EqualSid(sid, u.Sid()) || isWellKnown(sid, WinLocalSystemSid) ||
         isWellKnown(sid, WinBuiltinAdministratorsSid) || isWellKnown(sid, WinCreatorOwnerSid);
}

// The parent's access list as the shared rule reads it; a parent that cannot
// be opened is left to the step that makes the folder, which reports it.
Result<void> checkParent(UserOnly& u, const std::string& parent) {
  // Only READ_CONTROL is asked for. FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder, and a
  // parent that cannot be opened passes here.
  Handle h(::CreateFileW(Wide(parent).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return {};
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD err =
      ::GetSecurityInfo(h.Get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd);
  if (err != ERROR_SUCCESS) return Fail(Sprintf("read the access list of %s: %s", parent, ErrorText(err)));
  // dacl points inside sd, so sd is freed only after the loop has read every entry.
  std::unique_ptr<void, decltype(&::LocalFree)> freeSD(sd, &::LocalFree);
  std::optional<std::vector<AccessEntry>> list;
  // A null dacl leaves list empty (nullopt), and the shared rule refuses a parent with no list.
  if (dacl != nullptr) {
    list.emplace();
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* raw = nullptr;
      if (!::GetAce(dacl, i, &raw)) {
        return Fail(Sprintf("read the access list of %s: %s", parent, ErrorText(::GetLastError())));
      }
      auto* header = static_cast<ACE_HEADER*>(raw);
      AccessEntry e;
      // A non-allow entry keeps mask 0 and trusted false; it is recorded only for the shared rule
      // to skip.
      e.allows = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
      e.inheritOnly = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
      if (e.allows) {
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
        e.mask = ace->Mask;
        e.trusted = isTrusted(u, &ace->SidStart);
      }
      list->push_back(e);
    }
  }
  if (auto problem = SharedParentProblemWindows(list); !problem.empty()) {
    return Fail(Sprintf("refusing %s: %s", parent, problem));
  }
  return {};
}

}  // namespace

Result<std::string> MakePrivateDir(const std::string& parent, std::string_view prefix) {
  UserOnly u;
  if (auto r = u.Init(); !r) return Fail(r.error());
  if (auto r = checkParent(u, parent); !r) return Fail(r.error());
  // CreateDirectoryW fails on a name that exists, so an existing folder is never taken over. The
  // folder gets the user-only list as it is made, and 16 random names are tried.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string path = JoinPaths(PathStyle::Windows, {parent, std::string(prefix) + TempNameSuffix()});
    if (::CreateDirectoryW(Wide(path).c_str(), u.Attributes())) return path;
    DWORD err = ::GetLastError();
    if (err != ERROR_ALREADY_EXISTS) return Fail(Sprintf("mkdirtemp %s: %s", path, ErrorText(err)));
  }
  return Fail(Sprintf("mkdirtemp %s: no free name", parent));
}

Result<void> EnsurePrivateDir(const std::string& path) {
  auto refuse = [&](std::string_view reason) { return Fail(Sprintf("refusing %s: %s", path, reason)); };
  UserOnly u;
  if (auto r = u.Init(); !r) return r;
  if (auto r = checkParent(u, ParentPath(PathStyle::Windows, path)); !r) return r;
  const std::wstring wpath = Wide(path);
  // A missing folder is made with the user-only list; for one that exists, the checks below
  // decide.
  if (!::CreateDirectoryW(wpath.c_str(), u.Attributes()) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return Fail(Sprintf("mkdir %s: %s", path, ErrorText(::GetLastError())));
  }
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction itself so it can be refused, not
  // followed. WRITE_DAC is asked for here because the list may be replaced on this same handle.
  Handle h(::CreateFileW(wpath.c_str(), READ_CONTROL | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return refuse(ErrorText(::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.Get(), &info)) {
    return Fail(Sprintf("stat %s: %s", path, ErrorText(::GetLastError())));
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return refuse("it is a symbolic link or junction");
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return refuse("it is not a folder");
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD err = ::GetSecurityInfo(h.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                &owner, nullptr, &dacl, nullptr, &sd);
  if (err != ERROR_SUCCESS) return Fail(Sprintf("read the access list of %s: %s", path, ErrorText(err)));
  std::unique_ptr<void, decltype(&::LocalFree)> freeSD(sd, &::LocalFree);
  // The checks run in order: owner, then write rights for others, then read rights for others.
  if (owner == nullptr || !isUsersOwn(u, owner)) return refuse("it belongs to another user");
  if (othersGranted(u, dacl, kWriteRights)) return refuse("other users can write to it");
  // Only a list that lets others in is replaced (Wine maps a new list to looser modes).
  if (!othersGranted(u, dacl, kReadRights)) return {};
  // PROTECTED_DACL_SECURITY_INFORMATION stops entries from the parent being inherited into the
  // replaced list.
  err = ::SetSecurityInfo(h.Get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                          nullptr, nullptr, u.Acl(), nullptr);
  if (err != ERROR_SUCCESS) return Fail(Sprintf("set the access list of %s: %s", path, ErrorText(err)));
  return {};
}

std::string PerUserName(std::string_view name) { return std::string(name); }

void RemoveTree(const std::string& path) {
  std::error_code ec;
  // Errors land in ec and are dropped, as the header promises.
  std::filesystem::remove_all(FsPath(path), ec);
}

}  // namespace vel::core
