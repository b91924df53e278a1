/*
 * Provides the ledger together with the lock that guards it, either in shared memory under a
 * robust mutex or inside this process under an ordinary one. The session name is read from the
 * environment and encoded into the names of the shared objects, so processes of one user with the
 * same session meet in one ledger. A reference from lock() may be used only until unlock().
 */
#include "ov-resources/ledger_store.hpp"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "ov-core/hash.hpp"
#include "ov-core/stop.hpp"
#include "ov-platform/shared_memory.hpp"

namespace ov::resources {
namespace {

constexpr std::size_t k_max_encoded_session = 128;

// Accepts strict UTF-8 only: cut-off sequences, surrogates, values above 0x10FFFF and overlong
// forms fail. The bytes C0 80, for example, decode to 0 in two bytes and are refused as overlong.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Must come before the loop, which reads the continuation bytes.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    const bool overlong =
        (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

class SharedStore final : public LedgerStore {
 public:
  SharedStore(platform::SharedRobustMutex mutex, platform::SharedMemory memory)
      : mutex_(std::move(mutex)), memory_(std::move(memory)) {}
  ResourceLedger& lock() override {
    if (mutex_.lock() == platform::RobustLockResult::failed)
      core::stop("resource coordinator mutex failed");
    auto& ledger = *reinterpret_cast<ResourceLedger*>(memory_.bytes().data());
    // Checked at every lock, since a peer may have changed the memory since the last one.
    check_ledger_header(ledger);
    return ledger;
  }
  void unlock() override { mutex_.unlock(); }
  bool shared() const override { return true; }

 private:
  platform::SharedRobustMutex mutex_;
  platform::SharedMemory memory_;
};

// The ledger is built complete by make_ledger and lives in this object, so lock() does no header
// check.
class LocalStore final : public LedgerStore {
 public:
  ResourceLedger& lock() override {
    mutex_.lock();
    return ledger_;
  }
  void unlock() override { mutex_.unlock(); }
  bool shared() const override { return false; }

 private:
  std::mutex mutex_;
  ResourceLedger ledger_ = make_ledger();
};

}  // namespace

std::string session_name() {
  const char* value = std::getenv("OV_RESOURCE_SESSION");
  if (value == nullptr || !valid_utf8(value)) return "desktop";
  return value;
}

// Letters, digits, hyphen and underscore stay; other bytes become hex, so "a b" turns into
// "a%20b". Percent signs and dots are encoded too, which keeps different sessions apart and the
// dots between fields unambiguous. The user id separates users.
std::string coordinator_object_name(std::string_view session, std::string_view suffix) {
  std::string encoded;
  for (const char ch : session) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    if (plain)
      encoded.push_back(ch);
    else
      encoded += fmt::format("%{:02X}", c);
    // Once over the limit the encoding is thrown away, so the rest need not be built.
    if (encoded.size() > k_max_encoded_session) break;
  }
  if (encoded.size() > k_max_encoded_session) {
    const auto digest =
        core::hash::sha256({reinterpret_cast<const std::uint8_t*>(session.data()), session.size()});
    // A tilde never occurs in an encoded name, so a digest cannot be mistaken for one. The digest
    // covers the whole session, so long names with the same beginning still differ.
    encoded.assign(1, '~');
    encoded.append(core::hash::digest_hex(digest));
  }
  return fmt::format("/OrvaCad.Resources.3.{}.{}.{}", ::geteuid(), encoded, suffix);
}

std::shared_ptr<LedgerStore> open_session_store(std::string_view session) {
  auto mutex = platform::SharedRobustMutex::open(coordinator_object_name(session, "lock"));
  if (!mutex) return nullptr;
  // The ledger is created and sized only under the mutex, so an opener never sees it half
  // made, and one whose creator died before sizing it can be sized safely.
  if (mutex->lock() == platform::RobustLockResult::failed) return nullptr;
  auto memory = platform::SharedMemory::open(coordinator_object_name(session, "ledger"),
                                             sizeof(ResourceLedger), true);
  // Unlocked before the result is checked, so a failed open does not leave peers waiting.
  mutex->unlock();
  if (!memory) return nullptr;
  return std::make_shared<SharedStore>(std::move(*mutex), std::move(*memory));
}

std::shared_ptr<LedgerStore> make_local_store() { return std::make_shared<LocalStore>(); }

}  // namespace ov::resources
