// SSH calls on libssh. The helper thread does everything that may block or
// must ask the person at the keyboard (name lookup, connect, key exchange,
// host key, log-in, channel); the program thread then owns the session in
// non-blocking mode and moves bytes from the poll loop.
#include "serial/ssh_connection.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "serial/byte_queue.h"
#include "serial/question_queue.h"

namespace platform::serial {
namespace {

constexpr size_t kInputLimit = 64 * 1024;
constexpr size_t kOutputLimit = 64 * 1024;
// Counts for one resolved address, not for the whole call: OpenSocket gives each address it tries
// a fresh deadline, so a name with two silent addresses takes about 20 seconds to fail.
constexpr int kConnectTimeoutMs = 10000;
// The type matters: SSH_OPTIONS_TIMEOUT is passed a pointer and reads a long through it.
constexpr long kSshTimeoutS = 30;  // one blocking step of the handshake
// The log-in failure texts in LogIn spell this number out as a word, so a change here needs the
// same change there.
constexpr int kPasswordTries = 3;
constexpr int kPassphraseTries = 3;
constexpr int kTerminalCols = 80, kTerminalRows = 24;
constexpr char kTerminalType[] = "ansi";
constexpr size_t kLineWidth = 66;

// HOME wins over the user database, and the current directory is the last resort, so the paths
// built from the result never start with a bare slash for want of a home.
std::string HomeDirectory() {
  const std::string home = GetEnv("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return ".";
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// A long text (a path, a fingerprint) cut into lines that fit the box.
void AddWrapped(std::vector<std::string>& lines, const std::string& text) {
  // The test for at == 0 lets an empty text through once, so it still yields one empty line. A
  // text of 67 characters yields a line of 66 and a line of 1.
  for (size_t at = 0; at < text.size() || at == 0; at += kLineWidth) {
    lines.push_back(text.substr(at, kLineWidth));
    if (text.size() <= kLineWidth) break;
  }
}

// The brackets keep the colons of an IPv6 host apart from the one before the port: "::1" on port
// 2222 becomes "[::1]:2222", while "bbs" on port 22 stays "bbs".
std::string HostLabel(const SshAddress& a) {
  const bool ipv6 = a.host.find(':') != std::string::npos;
  std::string label = ipv6 ? "[" + a.host + "]" : a.host;
  if (a.port != kSshPort) label += ":" + std::to_string(a.port);
  return label;
}

struct KeyDeleter {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyDeleter>;

// The result is for display, so a failure gives "?" rather than an error. The hash and the text
// are both allocated by libssh and must go back through its own release functions.
std::string Fingerprint(ssh_key key) {
  unsigned char* hash = nullptr;
  size_t len = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != SSH_OK) return "?";
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
  ssh_clean_pubkey_hash(&hash);
  std::string result = text ? text : "?";
  ssh_string_free_char(text);
  return result;
}

std::string Base64Decode(const std::string& text) {
  // Four characters decode to three bytes, so a buffer as long as the text always has room.
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as decoded zero bytes, so one byte is taken off for each
  // trailing "=". The 28 characters of a 20-byte salt, ending in one "=", decode to 21 and are cut
  // to 20.
  size_t pad = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pad;
  out.resize(static_cast<size_t>(n) - std::min<size_t>(pad, static_cast<size_t>(n)));
  return out;
}

// One host pattern of a known_hosts line against the name libssh looks up:
// plain, or hashed as OpenSSH writes it with HashKnownHosts ("|1|salt|hash",
// HMAC-SHA1 of the name keyed with the salt).
bool HostMatches(const std::string& pattern, const std::string& name) {
  if (pattern.rfind("|1|", 0) != 0) return pattern == name;
  // The search starts after the three characters of the "|1|" prefix, so it finds the bar between
  // the salt and the hash.
  const size_t bar = pattern.find('|', 3);
  if (bar == std::string::npos) return false;
  const std::string salt = Base64Decode(pattern.substr(3, bar - 3));
  const std::string hash = Base64Decode(pattern.substr(bar + 1));
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (!HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
            reinterpret_cast<const unsigned char*>(name.data()), name.size(), mac, &len))
    return false;
  // The lengths are compared first, so memcmp never reads past a recorded hash that is too short.
  return hash.size() == len && memcmp(hash.data(), mac, len) == 0;
}

// The fingerprint of the key recorded for the host with the offered key's
// type (libssh tells that one differs, not which it is); empty when none.
std::string RecordedFingerprint(const std::string& file, const std::string& name,
                                const std::string& type) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string hosts, keyType, blob;
    // Comments, marker lines beginning with "@" and keys of another type are passed over. The type
    // has to match because a host may have one line for each key type, and the notice compares
    // like with like.
    if (!(fields >> hosts >> keyType >> blob) || hosts.empty() || hosts[0] == '#' ||
        hosts[0] == '@' || keyType != type)
      continue;
    std::istringstream patterns(hosts);
    bool match = false;
    // The host field may list several names separated by commas; one match is enough.
    for (std::string p; std::getline(patterns, p, ',');) match = match || HostMatches(p, name);
    if (!match) continue;
    ssh_key raw = nullptr;
    // A line whose key does not parse is skipped and the search goes on, so a later line for the
    // same host can still supply the fingerprint.
    if (ssh_pki_import_pubkey_base64(blob.c_str(), ssh_key_type_from_name(type.c_str()), &raw) !=
        SSH_OK)
      continue;
    const std::string print = Fingerprint(raw);
    ssh_key_free(raw);
    return print;
  }
  return {};
}

// What the helper thread and the connection share. The connection may be
// gone before the helper ends: the helper then frees the session itself.
struct Handshake {
  // The eventfd lets the poll loop wait for the helper as it would for a socket: Run writes to it
  // once the result is in place. It is non-blocking so that FinishHandshake can read it before
  // anything was written.
  Handshake() : wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~Handshake() {
    if (wakeFd >= 0) close(wakeFd);
  }
  Handshake(const Handshake&) = delete;
  Handshake& operator=(const Handshake&) = delete;

  // Guards socketFd, done, abandoned, failure, session and channel. The token needs no lock, as
  // its flag is atomic.
  std::mutex mutex;
  const int wakeFd;
  std::shared_ptr<CallToken> token = std::make_shared<CallToken>();
  int socketFd = -1;  // shut down to end a blocking step when the call is abandoned
  bool done = false;
  bool abandoned = false;
  std::string failure;
  ssh_session session = nullptr;  // handed over when done without failure
  ssh_channel channel = nullptr;
};

// The helper thread's work, start to finish.
class Caller {
 public:
  Caller(std::shared_ptr<Handshake> hs, SshAddress address, CallLogin login)
      : hs_(std::move(hs)), address_(std::move(address)), login_(std::move(login)) {
    // A user named in the address wins over the directory entry's. When both are empty the option
    // is left unset in Call, and libssh falls back on the local user.
    if (address_.user.empty()) address_.user = login_.user;
    sshDir_ = HomeDirectory() + "/.ssh";
    knownHosts_ = sshDir_ + "/known_hosts";
  }

  void Run() {
    std::string failure = Call();
    // A call that fails without a word yet says why: the modem only says NO
    // CARRIER, and a port line nothing at all.
    if (!failure.empty() && !told_ && !Cancelled()) {
      // Told before the mutex is taken, so the program thread does not wait on it while the notice
      // is put together.
      LineQuestion notice;
      notice.title = " SSH CALL FAILED ";
      notice.lines.push_back("The call to " + HostLabel(address_) + " has ended:");
      AddWrapped(notice.lines, failure + ".");
      Tell(std::move(notice));
    }
    std::lock_guard<std::mutex> lock(hs_->mutex);
    // Close sets abandoned under this same mutex. If it came first, nobody will collect the
    // session and it is freed here; otherwise the pointers are handed over and this thread must
    // not touch them again.
    if (hs_->abandoned || !failure.empty()) {
      if (hs_->abandoned) failure = "abandoned";
      FreeSession();
    } else {
      hs_->session = session_;
      hs_->channel = channel_;
    }
    // Close shuts down whatever descriptor it finds here, so it is withdrawn now that the
    // handshake no longer needs interrupting.
    hs_->socketFd = -1;
    hs_->failure = failure;
    hs_->done = true;
    // Written last, after done is set, so the poll loop that wakes on it finds a complete result.
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(hs_->wakeFd, &one, sizeof one);
  }

 private:
  bool Cancelled() const { return hs_->token->cancelled; }

  // The channel goes first because ssh_free also releases the channels of its session, which would
  // leave channel_ dangling. Either pointer may be null, as a call can fail at any stage.
  void FreeSession() {
    if (channel_) ssh_channel_free(channel_);
    channel_ = nullptr;
    if (session_) {
      ssh_disconnect(session_);
      ssh_free(session_);
    }
    session_ = nullptr;
  }

  // Empty when the channel is open; else why not, already told to the user
  // where it needs telling.
  std::string Call() {
    int fd = OpenSocket();
    if (fd < 0) return failure_;
    session_ = ssh_new();
    if (!session_) {
      close(fd);
      return "out of memory";
    }
    // Zero keeps libssh from reading the user's and the system's ssh configuration files, which
    // could otherwise change the host, port or user set below.
    const int process = 0;
    ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &process);
    // Needed although the socket is already connected: libssh looks the host key up under this
    // name.
    ssh_options_set(session_, SSH_OPTIONS_HOST, address_.host.c_str());
    const unsigned port = address_.port;
    ssh_options_set(session_, SSH_OPTIONS_PORT, &port);
    if (!address_.user.empty()) ssh_options_set(session_, SSH_OPTIONS_USER, address_.user.c_str());
    ssh_options_set(session_, SSH_OPTIONS_SSH_DIR, sshDir_.c_str());
    ssh_options_set(session_, SSH_OPTIONS_KNOWNHOSTS, knownHosts_.c_str());
    ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &kSshTimeoutS);
    ssh_options_set(session_, SSH_OPTIONS_FD, &fd);
    // The empty text for a cancelled call does not pass for success: Close sets abandoned before
    // it cancels the token, and Run tests abandoned as well as the text.
    if (ssh_connect(session_) != SSH_OK) return Cancelled() ? "" : ssh_get_error(session_);
    if (Cancelled()) return "abandoned";
    // The order is a rule: the host key must be accepted before LogIn sends any password.
    if (std::string why = CheckHostKey(); !why.empty()) return why;
    if (std::string why = LogIn(); !why.empty()) return why;
    return OpenChannel();
  }

  int OpenSocket() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(address_.port);
    if (getaddrinfo(address_.host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
      failure_ = "the name does not resolve";
      return -1;
    }
    int fd = -1;
    // The default for an attempt that times out; a refused one overwrites it with the system's
    // error text.
    failure_ = "no answer";
    for (addrinfo* a = found; a && !Cancelled(); a = a->ai_next) {
      // Non-blocking, so that the connect returns at once and WaitConnected can watch for
      // cancellation meanwhile.
      fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) continue;
      {
        // Published before the connect, so that Close can shut the socket down from the program
        // thread during any later step.
        std::lock_guard<std::mutex> lock(hs_->mutex);
        hs_->socketFd = fd;
      }
      // WaitConnected reads the errno left by connect, so no other call may come between the two.
      if (connect(fd, a->ai_addr, a->ai_addrlen) == 0 || WaitConnected(fd)) break;
      {
        // Withdrawn before the close below: the system may reuse the number at once, and Close
        // would then shut down a descriptor that belongs to something else.
        std::lock_guard<std::mutex> lock(hs_->mutex);
        hs_->socketFd = -1;
      }
      close(fd);
      fd = -1;
    }
    freeaddrinfo(found);
    if (fd < 0) return -1;
    // libssh's blocking steps want a blocking socket.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Without this, small packets such as single keystrokes could be held back until earlier ones
    // are acknowledged.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  }

  bool WaitConnected(int fd) {
    if (errno != EINPROGRESS) {
      failure_ = std::strerror(errno);
      return false;
    }
    const uint64_t deadline = RealNowMs() + kConnectTimeoutMs;
    while (!Cancelled()) {
      const uint64_t now = RealNowMs();
      if (now >= deadline) return false;
      pollfd p{fd, POLLOUT, 0};
      // Short slices: an abandoned call is noticed soon.
      if (poll(&p, 1, static_cast<int>(std::min<uint64_t>(deadline - now, 200))) <= 0) continue;
      // A socket becomes writable when its connect fails, too; SO_ERROR tells the two apart.
      int error = 0;
      socklen_t len = sizeof error;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
      if (error == 0) return true;
      failure_ = std::strerror(error);
      return false;
    }
    return false;
  }

  // Returns an empty text when the call may go on, else the reason to end it. told_ is set where
  // the user has seen a notice or made the choice, which keeps Run from adding a second message.
  std::string CheckHostKey() {
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(session_, &raw) != SSH_OK) return "no host key";
    Key offered(raw);
    const std::string offeredPrint = Fingerprint(offered.get());
    const std::string type = ssh_key_type_to_char(ssh_key_type(offered.get()));
    const std::string host = HostLabel(address_);
    switch (ssh_session_is_known_server(session_)) {
      case SSH_KNOWN_HOSTS_OK:
        return {};
      // OTHER means that the host is on record with a different type of key. It is refused like a
      // changed key, since otherwise offering another type would get round the recorded one.
      case SSH_KNOWN_HOSTS_CHANGED:
      case SSH_KNOWN_HOSTS_OTHER: {
        // The form known_hosts uses: "bbs" on port 22, "[bbs]:2222" on another port. HostLabel
        // will not do here, as it puts an IPv6 host in brackets even on the default port.
        const std::string name = address_.port == kSshPort
                                     ? address_.host
                                     : "[" + address_.host + "]:" + std::to_string(address_.port);
        std::string recordedPrint = RecordedFingerprint(knownHosts_, name, type);
        if (recordedPrint.empty()) recordedPrint = "a key of another type";
        LineQuestion notice;
        notice.title = " HOST KEY CHANGED ";
        notice.lines.push_back("The host key of " + host + " is not the one recorded.");
        notice.lines.push_back("Someone may be listening in. The call is refused.");
        notice.lines.push_back("Recorded: " + recordedPrint);
        notice.lines.push_back("Offered:  " + type + " " + offeredPrint);
        notice.lines.push_back("Recorded in:");
        AddWrapped(notice.lines, knownHosts_);
        Tell(std::move(notice));
        told_ = true;
        return "the host key has changed";
      }
      // NOT_FOUND means that there is no known_hosts file yet. It gets the same question, and
      // recording the key creates the file.
      case SSH_KNOWN_HOSTS_UNKNOWN:
      case SSH_KNOWN_HOSTS_NOT_FOUND: {
        LineQuestion q;
        q.kind = LineQuestion::Kind::YesNo;
        q.title = " UNKNOWN HOST KEY ";
        q.lines.push_back("The host " + host + " is not known yet.");
        q.lines.push_back("Its " + type + " key has the fingerprint");
        q.lines.push_back("  " + offeredPrint);
        q.lines.push_back("Trust this host and record its key (Y/N)?");
        const std::optional<QuestionAnswer> answer = Ask(std::move(q), hs_->token);
        // No answer means that the call was cancelled while the question stood. Both cases end the
        // call; Run replaces the reason when the call was abandoned.
        if (!answer || !answer->yes) {
          told_ = true;  // the user's own choice
          return "the host key was not accepted";
        }
        // A failure to record does not end the call, as the user has already accepted the key;
        // without a record the question comes again next time.
        if (ssh_session_update_known_hosts(session_) != SSH_OK) {
          LineQuestion notice;
          notice.title = " HOST KEY NOT RECORDED ";
          notice.lines.push_back("The key of " + host + " could not be written to");
          AddWrapped(notice.lines, knownHosts_);
          notice.lines.push_back(std::string("(") + ssh_get_error(session_) + ").");
          notice.lines.push_back("It is trusted for this call only.");
          Tell(std::move(notice));
        }
        return {};
      }
      case SSH_KNOWN_HOSTS_ERROR:
        break;
    }
    // Reached through the break above, or with a result that none of the cases names.
    return std::string("the host key cannot be checked: ") + ssh_get_error(session_);
  }

  std::optional<QuestionAnswer> AskSecret(const std::string& title, std::vector<std::string> lines,
                                          const std::string& prompt, bool echo = false) {
    LineQuestion q;
    q.kind = LineQuestion::Kind::Secret;
    q.title = title;
    q.lines = std::move(lines);
    q.prompt = prompt;
    q.echo = echo;
    return Ask(std::move(q), hs_->token);
  }

  // Tries the ways in from the least to the most trouble for the user: none, the agent, the key
  // files, then a password. Empty means logged in; otherwise the reason.
  std::string LogIn() {
    // Some hosts let the user in with this alone. It is also what makes the host name its methods,
    // so ssh_userauth_list has nothing to report before it.
    int rc = ssh_userauth_none(session_, nullptr);
    if (rc == SSH_AUTH_SUCCESS) return {};
    if (rc == SSH_AUTH_ERROR) return ssh_get_error(session_);
    const int methods = ssh_userauth_list(session_, nullptr);
    if ((methods & SSH_AUTH_METHOD_PUBLICKEY) != 0) {
      // Any result of the agent other than success just moves on to the key files.
      if (!GetEnv("SSH_AUTH_SOCK").empty() &&
          ssh_userauth_agent(session_, nullptr) == SSH_AUTH_SUCCESS)
        return {};
      if (Cancelled()) return "abandoned";
      for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
        rc = TryKeyFile(sshDir_ + "/" + name);
        if (rc == SSH_AUTH_SUCCESS) return {};
        // A refused key leads to the next file; an error of the session or a cancelled call ends
        // the log-in.
        if (rc == SSH_AUTH_ERROR || Cancelled())
          return Cancelled() ? "abandoned" : ssh_get_error(session_);
      }
    }
    const bool kbd = (methods & SSH_AUTH_METHOD_INTERACTIVE) != 0;
    const bool password = (methods & SSH_AUTH_METHOD_PASSWORD) != 0;
    if (!kbd && !password) return "the host accepts none of our ways to log in";
    // Counts refusals, whoever supplied the password. With a stored one that is wrong, the first
    // round takes wrong to 1 and the user gets two boxes before it reaches 3.
    for (int wrong = 0; wrong < kPasswordTries;) {
      rc = kbd ? KeyboardInteractive() : PasswordOnce();
      if (rc == SSH_AUTH_SUCCESS) return {};
      // Tested before the escape below, because a cancelled Ask also comes back as SSH_AUTH_AGAIN
      // and must not be taken for the user's choice.
      if (rc == SSH_AUTH_ERROR || Cancelled())
        return Cancelled() ? "abandoned" : ssh_get_error(session_);
      // Free for this use because libssh returns it only in non-blocking mode, and the session
      // stays blocking until FinishHandshake.
      if (rc == SSH_AUTH_AGAIN) {  // the box was escaped
        told_ = true;
        return "log-in abandoned";
      }
      ++wrong;
    }
    LineQuestion notice;
    notice.title = " LOG-IN FAILED ";
    notice.lines.push_back("Three wrong passwords for " + UserName() + "@" + HostLabel(address_) +
                           ".");
    notice.lines.push_back("The call is ended.");
    Tell(std::move(notice));
    told_ = true;
    return "three wrong passwords";
  }

  // Asks libssh instead of address_, whose user may be empty when the local user's name applies.
  std::string UserName() {
    char* user = nullptr;
    if (ssh_options_get(session_, SSH_OPTIONS_USER, &user) == SSH_OK && user) {
      std::string name = user;
      ssh_string_free_char(user);
      return name;
    }
    return "?";
  }

  // The directory entry's password is the first answer; then the box.
  // SSH_AUTH_AGAIN when the box was escaped.
  std::optional<Secret> NextPassword(const std::string& prompt) {
    if (!login_.password.Empty()) {
      Secret stored = login_.password;
      // Emptied on first use, so that a stored password the host refused is not offered again and
      // the next round asks the user.
      login_.password.Wipe();
      return stored;
    }
    auto answer = AskSecret(" SSH LOG-IN ", {UserName() + "@" + HostLabel(address_)}, prompt);
    if (!answer || !answer->yes) return std::nullopt;
    return answer->text;
  }

  int PasswordOnce() {
    const std::optional<Secret> pw = NextPassword("Password:");
    if (!pw) return SSH_AUTH_AGAIN;
    return ssh_userauth_password(session_, nullptr, pw->CStr());
  }

  int KeyboardInteractive() {
    bool usedStored = false;
    for (;;) {
      // Called again after each set of answers: that call sends them and brings either the verdict
      // or further prompts. A round without prompts skips the inner loop and is answered just the
      // same.
      int rc = ssh_userauth_kbdint(session_, nullptr, nullptr);
      if (rc != SSH_AUTH_INFO) return rc;
      const int prompts = ssh_userauth_kbdint_getnprompts(session_);
      for (int i = 0; i < prompts; ++i) {
        char echo = 0;
        const char* text = ssh_userauth_kbdint_getprompt(session_, static_cast<unsigned>(i), &echo);
        std::string prompt = text ? text : "";
        while (!prompt.empty() && std::isspace(static_cast<unsigned char>(prompt.back())))
          prompt.pop_back();
        std::optional<Secret> answer;
        // The stored password goes only to a prompt that hides its input. One that echoes, such as
        // a question for a name, is put to the user.
        if (echo == 0 && !usedStored && !login_.password.Empty()) {
          usedStored = true;
          answer = NextPassword(prompt);
        } else {
          std::vector<std::string> lines;
          const char* instruction = ssh_userauth_kbdint_getinstruction(session_);
          if (instruction && *instruction) AddWrapped(lines, instruction);
          lines.push_back(UserName() + "@" + HostLabel(address_));
          auto a = AskSecret(" SSH LOG-IN ", std::move(lines), prompt.substr(0, 40), echo != 0);
          if (a && a->yes) answer = a->text;
        }
        // An escape at any prompt gives up the whole round; LogIn then ends the call without
        // counting a wrong password.
        if (!answer) return SSH_AUTH_AGAIN;
        if (ssh_userauth_kbdint_setanswer(session_, static_cast<unsigned>(i), answer->CStr()) < 0)
          return SSH_AUTH_ERROR;
      }
    }
  }

  // DENIED here means "go on to the next key", which covers a missing file, a key the host does
  // not want and a passphrase the user skipped. Only SSH_AUTH_ERROR ends the log-in.
  int TryKeyFile(const std::string& path) {
    if (!FileExists(path)) return SSH_AUTH_DENIED;
    ssh_key raw = nullptr;
    // The public half tells whether the host would take the key before any
    // passphrase is asked for.
    if (ssh_pki_import_pubkey_file((path + ".pub").c_str(), &raw) == SSH_OK) {
      Key pub(raw);
      const int rc = ssh_userauth_try_publickey(session_, nullptr, pub.get());
      if (rc != SSH_AUTH_SUCCESS) return rc == SSH_AUTH_ERROR ? rc : SSH_AUTH_DENIED;
    }
    raw = nullptr;
    // First without a passphrase, so that an unlocked key asks nothing.
    if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &raw) != SSH_OK) {
      raw = nullptr;
      for (int i = 0; i < kPassphraseTries && !raw; ++i) {
        std::vector<std::string> lines{"The key file"};
        AddWrapped(lines, path);
        lines.push_back("is locked with a passphrase (Esc skips it).");
        auto a = AskSecret(" KEY PASSPHRASE ", std::move(lines), "Passphrase:");
        if (!a || !a->yes) return SSH_AUTH_DENIED;
        // raw stays null after a failed try, which is what keeps the loop asking, up to the limit.
        if (ssh_pki_import_privkey_file(path.c_str(), a->text.CStr(), nullptr, nullptr, &raw) !=
            SSH_OK)
          raw = nullptr;
      }
      if (!raw) return SSH_AUTH_DENIED;
    }
    Key key(raw);
    return ssh_userauth_publickey(session_, nullptr, key.get());
  }

  // The terminal has to be requested before the shell, which starts the program that will use it.
  // On a failure channel_ stays set, and Run frees it with the session.
  std::string OpenChannel() {
    channel_ = ssh_channel_new(session_);
    if (!channel_ || ssh_channel_open_session(channel_) != SSH_OK)
      return std::string("no channel: ") + ssh_get_error(session_);
    if (ssh_channel_request_pty_size(channel_, kTerminalType, kTerminalCols, kTerminalRows) !=
        SSH_OK)
      return std::string("no terminal: ") + ssh_get_error(session_);
    if (ssh_channel_request_shell(channel_) != SSH_OK)
      return std::string("no shell: ") + ssh_get_error(session_);
    return {};
  }

  std::shared_ptr<Handshake> hs_;
  SshAddress address_;
  CallLogin login_;
  std::string sshDir_, knownHosts_;
  std::string failure_;
  bool told_ = false;  // the user knows why the call ends
  ssh_session session_ = nullptr;
  ssh_channel channel_ = nullptr;
};

// Lives in two phases. While hs_ is set the helper owns the session, and the methods here may look
// only at the shared Handshake; FinishHandshake then drops hs_ and takes the session over. Code
// that uses session_ or channel_ must therefore test for State::Open first.
class SshConnection final : public Connection {
 public:
  SshConnection(const SshAddress& address, CallLogin login) : hs_(std::make_shared<Handshake>()) {
    // The thread holds its own reference to the Handshake and none to this object, so the
    // connection may be destroyed while a name lookup still blocks. It is detached because joining
    // it would stall the program for as long.
    std::thread([hs = hs_, address, login = std::move(login)]() mutable {
      Caller(std::move(hs), std::move(address), std::move(login)).Run();
    }).detach();
  }
  ~SshConnection() override { Close(); }

  // The descriptor changes from the eventfd to the session's socket when the handshake ends, so a
  // value kept from before that is stale.
  int Fd() const override { return hs_ ? hs_->wakeFd : (session_ ? ssh_get_fd(session_) : -1); }
  bool WantsRead() const override {
    // With a full input the socket is left unread, which in the end makes the host wait, until
    // Read makes room.
    return hs_ != nullptr || (state_ == State::Open && input_.Size() < kInputLimit);
  }
  bool WantsWrite() const override {
    // Only libssh's own output waits for the socket. Bytes held back by a full
    // window wait for the board's window adjustment, which comes as input:
    // polling for writing then would spin.
    if (hs_ || state_ != State::Open) return false;
    return (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0;
  }
  State GetState() const override { return state_; }

  State Service() override {
    if (hs_) FinishHandshake();
    if (state_ == State::Open) {
      // The first Flush sends what was waiting; Pump may take in a window adjustment, which lets
      // the second one send more. If Pump ends the call, the second does nothing.
      Flush();
      Pump();
      Flush();
    }
    return state_;
  }

  size_t Read(uint8_t* buf, size_t max) override {
    const size_t n = input_.Take(buf, max);
    if (n != 0 && state_ == State::Open) {
      // libssh may already hold received data that did not fit earlier. The socket does not become
      // readable for it again, so it is fetched as soon as there is room.
      Pump();
      Flush();  // a window adjustment may have come with it
    }
    return n;
  }
  size_t InputQueued() const override { return input_.Size(); }

  size_t Write(const uint8_t* buf, size_t n) override {
    if (state_ == State::Closed) return n;  // the host is gone: the bytes go nowhere
    if (state_ != State::Open) return 0;    // nothing reaches the host before the log-in
    // The inner min keeps the unsigned subtraction from wrapping. With 65000 bytes pending, 536 of
    // 1000 are accepted and the caller keeps the rest.
    const size_t now = std::min(n, kOutputLimit - std::min(kOutputLimit, pending_.Size()));
    pending_.Append(buf, now);
    Flush();
    return now;
  }

  size_t OutputQueued() const override {
    if (state_ != State::Open) return 0;
    // libssh does not say how many bytes it still holds, so they count as one: zero then means
    // that both queues are empty.
    return pending_.Size() + ((ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0 ? 1 : 0);
  }

  // Also run by the destructor; a second call finds the pointers null and changes nothing. Input
  // already received is kept and can still be read.
  void Close() override {
    if (hs_) {
      std::lock_guard<std::mutex> lock(hs_->mutex);
      hs_->abandoned = true;
      // A shutdown, not a close: it wakes the helper from a blocking step while the descriptor
      // number stays reserved.
      if (hs_->socketFd >= 0) shutdown(hs_->socketFd, SHUT_RDWR);
    }
    // Releases a helper that waits in Ask, which the shutdown of the socket cannot reach. It comes
    // after abandoned is set, so the helper finds that flag once it wakes.
    if (hs_) CancelQuestions(hs_->token);
    hs_.reset();
    EndSession();
    state_ = State::Closed;
    pending_.Clear();
  }

  std::string Failure() const override { return failure_; }

 private:
  void FinishHandshake() {
    uint64_t count = 0;
    // Resets the eventfd, which would otherwise stay readable and wake the poll loop again and
    // again. Before the helper has written, the read fails at once and done is still false.
    [[maybe_unused]] ssize_t n = read(hs_->wakeFd, &count, sizeof count);
    {
      std::lock_guard<std::mutex> lock(hs_->mutex);
      if (!hs_->done) return;
      failure_ = hs_->failure;
      session_ = hs_->session;
      channel_ = hs_->channel;
      hs_->session = nullptr;
      hs_->channel = nullptr;
    }
    // Done after the guard's block, because this may drop the last reference and destroy the
    // mutex.
    hs_.reset();
    if (!session_ || !channel_) {
      state_ = State::Closed;
      if (failure_.empty()) failure_ = "not connected";
      return;
    }
    // From here the poll loop's thread makes the calls, and none of them may wait for the network.
    ssh_set_blocking(session_, 0);
    state_ = State::Open;
  }

  // Moves what the channel holds into the input. A closed channel, a server
  // gone or a failed read ends the call once what came before is taken.
  void Pump() {
    uint8_t chunk[kReadChunk];
    while (state_ == State::Open && input_.Size() < kInputLimit) {
      // With 65000 bytes queued at most 536 more are read, so the input never passes its limit.
      const size_t room = std::min(sizeof chunk, kInputLimit - input_.Size());
      int got = ssh_channel_read_nonblocking(channel_, chunk, static_cast<uint32_t>(room), 0);
      if (got > 0) {
        input_.Append(chunk, static_cast<size_t>(got));
        continue;
      }
      // Stream 1 is the host's error output, which joins the same input. It is read when the
      // normal stream has nothing, so both are empty before the end of the call is considered
      // below.
      const int err = ssh_channel_read_nonblocking(channel_, chunk, static_cast<uint32_t>(room), 1);
      if (err > 0) {
        input_.Append(chunk, static_cast<size_t>(err));
        continue;
      }
      if (got == SSH_ERROR || err == SSH_ERROR || ssh_channel_is_eof(channel_) ||
          ssh_channel_is_closed(channel_)) {
        EndSession();
        state_ = State::Closed;
      }
      return;
    }
  }

  void Flush() {
    if (state_ == State::Open && (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0)
      ssh_blocking_flush(session_, 0);  // one non-blocking try
    while (state_ == State::Open && !pending_.Empty()) {
      // Takes at most 32768 bytes a turn; a partial write drops just what was sent and the loop
      // offers the rest again.
      const int sent =
          ssh_channel_write(channel_, pending_.Front(),
                            static_cast<uint32_t>(std::min<size_t>(pending_.Size(), 32768)));
      if (sent == SSH_ERROR) {
        // The host is gone; what it sent before stays readable.
        pending_.Clear();
        return;
      }
      if (sent <= 0) return;  // the host's window is full
      pending_.Drop(static_cast<size_t>(sent));
    }
  }

  void EndSession() {
    if (channel_) {
      if (ssh_channel_is_open(channel_)) ssh_channel_close(channel_);
      ssh_channel_free(channel_);
    }
    channel_ = nullptr;
    if (session_) {
      ssh_disconnect(session_);
      ssh_free(session_);
    }
    session_ = nullptr;
  }

  std::shared_ptr<Handshake> hs_;
  ssh_session session_ = nullptr;
  ssh_channel channel_ = nullptr;
  State state_ = State::Connecting;
  std::string failure_;
  ByteQueue input_;
  ByteQueue pending_;
};

// The cast is needed because isalnum is undefined for the negative values a plain char can have.
bool IsHostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::optional<SshAddress> ParseSshAddress(std::string_view text) {
  SshAddress a;
  // The last "@" separates the user, so a user name may contain one: "a@b@host" gives user "a@b"
  // and host "host".
  const size_t at = text.rfind('@');
  if (at != std::string_view::npos) {
    a.user = std::string(text.substr(0, at));
    text.remove_prefix(at + 1);
    if (a.user.empty() || a.user.find_first_of(" \t:/") != std::string::npos) return std::nullopt;
  }
  std::string_view portText;
  if (!text.empty() && text.front() == '[') {
    // For "[::1]:2222" the bracket closes at 4, so the host is the 3 characters "::1" and the rest
    // is ":2222". Anything but a colon after the bracket is malformed.
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    a.host = std::string(text.substr(1, close - 1));
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      portText = rest.substr(1);
      if (portText.empty()) return std::nullopt;
    }
    if (a.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
      return std::nullopt;
  } else {
    // An IPv6 host without brackets fails: "fe80::1" splits into host "fe80" and port ":1", which
    // is no number, and "::1" leaves the host empty.
    const size_t colon = text.find(':');
    a.host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = text.substr(colon + 1);
      // A colon promises a port, so "host:" is malformed rather than a request for the default.
      if (portText.empty()) return std::nullopt;
    }
    if (!std::all_of(a.host.begin(), a.host.end(), IsHostChar)) return std::nullopt;
  }
  if (a.host.empty()) return std::nullopt;
  if (!portText.empty()) {
    unsigned value = 0;
    const auto [end, error] =
        std::from_chars(portText.data(), portText.data() + portText.size(), value);
    // The whole text must be the number: "22x" stops early and fails, as do 0 and 70000. The upper
    // bound also keeps the cast below from cutting the value.
    if (error != std::errc() || end != portText.data() + portText.size() || value == 0 ||
        value > 65535)
      return std::nullopt;
    a.port = static_cast<uint16_t>(value);
  }
  return a;
}

std::unique_ptr<Connection> ConnectSsh(const SshAddress& address) {
  // The log-in is taken here, on the caller's thread and before the helper starts, so it goes to
  // this call and not to a later one.
  return std::make_unique<SshConnection>(address, TakeNextCallLogin());
}

}  // namespace platform::serial
