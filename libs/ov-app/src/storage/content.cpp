/*
 * Turns a file on disk into a DocumentEntry. The path and the leading bytes are checked first,
 * then two random namespaces are drawn for the root ids, the bytes are staged as a document, and
 * start_entry hashes and packs the result. Each step returns its SessionError at once, so a caller
 * gets a filled entry or an error, never a partly built entry.
 */
#include "ov-app/storage/content.hpp"

#include <cstring>
#include <limits>

#include "ov-api/staging.hpp"
#include "ov-core/hash.hpp"
#include "ov-core/identity.hpp"
#include "ov-core/utf8.hpp"
#include "ov-io/charged_read.hpp"
#include "ov-io/legacy_path.hpp"
#include "path_text.hpp"

namespace ov::app {
namespace {

constexpr std::string_view kNativeSignature = "OVPRJ001";

// The size test comes first so that memcmp stays inside the span: a 5-byte file is not native,
// whatever it holds.
bool is_native_project(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kNativeSignature.size() &&
         std::memcmp(bytes.data(), kNativeSignature.data(), kNativeSignature.size()) == 0;
}

std::expected<core::identity::Uint128, SessionError> draw_namespace() {
  auto drawn = core::identity::random_namespace();
  if (!drawn)
    return std::unexpected(SessionError::io(io::IoError::from_errno(drawn.error().value())));
  return *drawn;
}

// Steps shared by both kinds once the document is staged: the source and content hashes, the
// source kept once in a shared buffer, the entry and its indexes.
std::expected<DocumentEntry, SessionError> start_entry(const std::filesystem::path& path,
                                                       DocumentId id, doc::Document document,
                                                       doc::PersistentRootIds roots,
                                                       std::vector<std::uint8_t> file) {
  // Hashes the bytes exactly as read, so it must run before `file` is moved into the shared
  // buffer. The content hash below covers the text document_to_jcd writes from the staged
  // document, so the two can differ for one file.
  const Sha256Hex source_sha256 = content_sha256_hex(file);
  auto jcd = api::document_to_jcd(document);
  if (!jcd) return std::unexpected(SessionError::decode(std::move(jcd.error().message)));
  const Sha256Hex content_sha256 = content_sha256_hex(*jcd);
  // clear() alone keeps the capacity; the shrink request lets the text's memory go before the
  // entry is built.
  jcd->clear();
  jcd->shrink_to_fit();

  file.shrink_to_fit();
  // Taken before the move below, which leaves `file` without its contents.
  const std::uint64_t length = file.size();
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(file));

  DocumentEntry entry(std::move(id), std::move(document), std::move(roots));
  entry.source_path = path;
  entry.path_text = path_to_text(path);
  entry.source_sha256 = source_sha256;
  entry.source_length = length;
  // Current and baseline start out equal, so a freshly loaded entry shows no difference between
  // them.
  entry.current_content_sha256 = content_sha256;
  entry.baseline_content_sha256 = content_sha256;
  entry.content_hash = content_sha256;
  entry.source_record = SourceRecord{source_sha256, length, content_sha256, std::move(bytes)};
  entry.refresh_indexes();
  return entry;
}

}  // namespace

std::string recipe_extension_json(const doc::feature::FeatureRecipe& recipe) {
  std::string out;
  out.reserve(128);
  recipe.to_json(out);
  return out;
}

std::expected<DocumentEntry, SessionError> load_document_content(
    const std::filesystem::path& path, DocumentId id,
    std::span<const std::filesystem::path> configured_folders,
    resources::Coordinator* coordinator) {
  (void)configured_folders;
  if (auto legacy = io::reject_legacy_project_path(path); !legacy)
    return std::unexpected(SessionError::io(std::move(legacy.error())));
  // The charge lives in `read` until this function returns, whatever the way out.
  auto read = io::read_charged(path, std::numeric_limits<std::uint64_t>::max(),
                               io::kDocumentChargeFactor, coordinator);
  if (!read) return std::unexpected(SessionError::io(std::move(read.error())));
  // A view into read->bytes, not a copy. It is valid for the signature check and the staging, but
  // not after the bytes are moved into start_entry, so staging has to come first.
  const std::span<const std::uint8_t> file = read->bytes;
  if (is_native_project(file))
    return std::unexpected(SessionError::decode("unsupported or truncated native project header"));

  auto document_namespace = draw_namespace();
  if (!document_namespace) return std::unexpected(std::move(document_namespace.error()));
  auto allocation_namespace = draw_namespace();
  if (!allocation_namespace) return std::unexpected(std::move(allocation_namespace.error()));
  auto roots = doc::PersistentRootIds::from_saved(*document_namespace, *allocation_namespace, {});
  if (!roots) return std::unexpected(SessionError::decode(roots.error().message()));

  auto staged = api::stage_jcd_document(file);
  if (!staged) return std::unexpected(SessionError::decode(std::move(staged.error().message)));
  auto entry = start_entry(path, std::move(id), std::move(*staged), std::move(*roots),
                           std::move(read->bytes));
  if (!entry) return std::unexpected(std::move(entry.error()));
  return std::move(*entry);
}

}  // namespace ov::app
