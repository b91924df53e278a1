/*
 * Decides when a job may start, by the number of running workers and by estimated bytes, and
 * carries the shared stop state of a run. A job is weighed, try_admit books a worker and the
 * weight, and the returned ticket gives both back when it is released. Threads waiting for room
 * sleep on a counter that is raised whenever a ticket is returned or the controller stops.
 * WorkerRun ties a cancel flag to the controller, so that one failure ends the whole run. Methods
 * that take a Lock do not lock mutex_ themselves and rely on the caller holding it.
 */
#include "ov-production/scheduling/admission.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "ov-platform/address_wait.hpp"
#include "ov-platform/system_status.hpp"

namespace ov::production {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

}  // namespace

// The comparison is made before the addition, since a + b would already have wrapped. With a =
// kMax - 1 and b = 3, a is above kMax - 3 and the result is kMax.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kMax - b ? kMax : a + b;
}

// The test for a = 0 also protects the division.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > kMax / a ? kMax : a * b;
}

// For 1000 faces and 500 vertices the part above the base is 64,000 + 12,000 = 76,000 bytes, or
// 1,280,000 + 32,000 = 1,312,000 for a Boolean job. Saturation keeps an enormous job from wrapping
// round to a small weight and being admitted.
std::uint64_t job_weight_bytes(std::uint64_t faces, std::uint64_t vertices, bool boolean) {
  if (boolean)
    return saturating_add(saturating_add(kBooleanJobBaseBytes, saturating_mul(1280, faces)),
                          saturating_mul(64, vertices));
  return saturating_add(saturating_add(kLeafJobBaseBytes, saturating_mul(64, faces)),
                        saturating_mul(24, vertices));
}

// Rounds down, so anything below kMiB gives 0.
std::uint64_t whole_mib(std::uint64_t bytes) { return bytes / kMiB; }

// ---- AdmissionTicket ----

AdmissionTicket::AdmissionTicket(std::shared_ptr<AdmissionController> controller,
                                 std::uint64_t weight,
                                 std::optional<resources::MemoryReservation> reservation,
                                 std::optional<resources::WorkerGrant> grant)
    : controller_(std::move(controller)),
      weight_(weight),
      reservation_(std::move(reservation)),
      grant_(grant) {}

AdmissionTicket::AdmissionTicket(AdmissionTicket&& other) noexcept
    : controller_(std::move(other.controller_)),
      weight_(other.weight_),
      reservation_(std::move(other.reservation_)),
      grant_(other.grant_) {
  // A moved-from optional still holds a value, so both are emptied by hand. The null controller_
  // then makes a release of the source ticket do nothing.
  other.reservation_.reset();
  other.grant_.reset();
}

AdmissionTicket& AdmissionTicket::operator=(AdmissionTicket&& other) noexcept {
  if (this != &other) {
    // The share this ticket already holds goes back first; overwriting the members would lose
    // track of it.
    release();
    controller_ = std::move(other.controller_);
    weight_ = other.weight_;
    reservation_ = std::move(other.reservation_);
    grant_ = other.grant_;
    other.reservation_.reset();
    other.grant_.reset();
  }
  return *this;
}

// Can be called repeatedly: the first call clears controller_, and later ones return at once.
void AdmissionTicket::release() {
  if (!controller_) return;
  // The coordinator's share goes back before the waiters are woken, so that a woken admission
  // already sees the memory and the worker free instead of sleeping another round.
  if (reservation_) {
    reservation_->release();
    reservation_.reset();
  }
  if (grant_) {
    if (controller_->coordinator_ != nullptr) controller_->coordinator_->release_workers(*grant_);
    grant_.reset();
  }
  controller_->give_back(weight_);
  controller_.reset();
}

// ---- AdmissionController ----

AdmissionController::AdmissionController(SchedulerReport figures,
                                         resources::Coordinator* coordinator,
                                         core::ThreadStarter start)
    : figures_(figures), coordinator_(coordinator), start_(std::move(start)) {}

std::shared_ptr<AdmissionController> AdmissionController::create(
    std::uint64_t workers, resources::Coordinator& coordinator) {
  // Shared ownership is required, because try_admit calls shared_from_this for each ticket. The
  // processor and memory figures are read once, here.
  return std::make_shared<AdmissionController>(
      initial_scheduler_report(workers, platform::processor_count(),
                               platform::query_memory_status()),
      &coordinator);
}

SchedulerReport AdmissionController::report() const {
  std::lock_guard guard(mutex_);
  // Starts from the figures fixed at construction and overlays the counters, all under one lock so
  // that they belong to the same moment.
  SchedulerReport out = figures_;
  out.memory.live = live();
  out.peak_admitted_workers = peak_admitted_workers_;
  out.peak_estimated_bytes = peak_estimated_bytes_;
  out.admitted_jobs = admitted_jobs_;
  out.oversized_exclusive_jobs = 0;
  return out;
}

std::optional<std::string> AdmissionController::failure() const {
  std::lock_guard guard(mutex_);
  return failure_;
}

bool AdmissionController::stopped() const {
  std::lock_guard guard(mutex_);
  return stopped_;
}

void AdmissionController::stop() {
  {
    std::lock_guard guard(mutex_);
    stopped_ = true;
  }
  // The wake-up comes after the mutex is free, so a woken thread can take it straight away.
  notify_all();
}

void AdmissionController::notify_all() {
  // The counter changes before the wake-up. A thread that is just about to sleep with the old
  // value then sees the difference instead of missing the signal.
  wake_counter_.fetch_add(1, std::memory_order_acq_rel);
  platform::wake_all(wake_counter_);
}

void AdmissionController::wait(Lock& lock) const {
  // The counter must be read while the lock is still held. A change made after the unlock raises
  // it above the value seen, and the sleep ends at once. The sleep is also bounded by
  // kAdmissionRecheck, so a return does not mean that there is room: callers must test their
  // condition again.
  const std::uint32_t seen = wake_counter_.load(std::memory_order_acquire);
  lock.unlock();
  platform::wait_for_change(wake_counter_, seen, kAdmissionRecheck);
  lock.lock();
}

std::uint64_t AdmissionController::machine_limit(const Lock& /*lock*/) const {
  if (coordinator_ == nullptr) return figures_.admission_budget_bytes;
  const resources::MemorySnapshot snapshot = coordinator_->cached_memory_snapshot();
  // Seven tenths of physical memory, divided before multiplying so that the product cannot
  // overflow: 16,000,000,000 bytes give 11,200,000,000. The coordinator's budget can lower this
  // further.
  const std::uint64_t physical =
      snapshot.valid != 0 ? snapshot.total_physical / 10 * 7 : kUnknownMachineLimitBytes;
  return std::min(physical, coordinator_->resource_status().memory_budget);
}

void AdmissionController::refuse(Lock& /*lock*/, std::string message) {
  failure_ = std::move(message);
  stopped_ = true;
  // The wake-up needs no lock: waiters sleep on the counter, not on the mutex.
  notify_all();
}

bool AdmissionController::has_room(const Lock& /*lock*/, std::uint64_t weight) const {
  if (admitted_workers_ >= figures_.logical_worker_limit) return false;
  // Rules out a wrap in the sum on the next line.
  if (admitted_bytes_ > kMax - weight) return false;
  if (coordinator_ == nullptr) return admitted_bytes_ + weight <= figures_.admission_budget_bytes;
  const resources::ResourceStatus status = coordinator_->resource_status();
  // Reservations can exceed the budget, and an unsigned difference would then wrap to a huge room;
  // with a budget of 10 and 12 reserved the room is 0.
  const std::uint64_t room =
      status.memory_budget > status.reserved ? status.memory_budget - status.reserved : 0;
  return weight <= room;
}

// Either everything is booked or nothing is. Workers are requested first, then memory, and the
// counters move only after both were granted. An empty result means no room at present, not a
// failure.
std::optional<AdmissionTicket> AdmissionController::try_admit(const Lock& lock,
                                                              std::uint64_t weight,
                                                              std::uint64_t threads) {
  if (!has_room(lock, weight)) return std::nullopt;
  std::optional<resources::MemoryReservation> reservation;
  std::optional<resources::WorkerGrant> grant;
  if (coordinator_ != nullptr) {
    const resources::WorkerGrant granted =
        coordinator_->admit_workers(std::max<std::uint64_t>(threads, 1), false);
    if (!granted.admitted) return std::nullopt;
    resources::MemoryReservation held(*coordinator_);
    if (!held.try_resize(weight, 0, false)) {
      // The memory was refused, so the worker grant obtained above has to be returned as well, or
      // it would stay taken with no ticket to release it.
      held.release();
      coordinator_->release_workers(granted);
      return std::nullopt;
    }
    reservation.emplace(std::move(held));
    grant = granted;
  }
  ++admitted_workers_;
  admitted_bytes_ = saturating_add(admitted_bytes_, weight);
  peak_admitted_workers_ = std::max(peak_admitted_workers_, admitted_workers_);
  peak_estimated_bytes_ = std::max(peak_estimated_bytes_, admitted_bytes_);
  ++admitted_jobs_;
  // The ticket shares ownership, which keeps the controller alive until the last ticket is
  // released.
  return AdmissionTicket(shared_from_this(), weight, std::move(reservation), grant);
}

bool AdmissionController::stopped(const Lock& /*lock*/) const { return stopped_; }

std::uint64_t AdmissionController::admitted_workers(const Lock& /*lock*/) const {
  return admitted_workers_;
}

// Raises the job count only. No worker or bytes are booked, so there is nothing to give back for
// such a job.
void AdmissionController::note_carried_job(const Lock& /*lock*/) { ++admitted_jobs_; }

// Locks mutex_ itself and must be called without it. Both subtractions stop at zero instead of
// wrapping.
void AdmissionController::give_back(std::uint64_t weight) {
  {
    std::lock_guard guard(mutex_);
    admitted_workers_ = admitted_workers_ > 0 ? admitted_workers_ - 1 : 0;
    admitted_bytes_ = admitted_bytes_ > weight ? admitted_bytes_ - weight : 0;
  }
  notify_all();
}

// ---- WorkerRun ----

WorkerRun::WorkerRun(core::CancelFlag cancel, std::shared_ptr<AdmissionController> controller)
    : cancel_(std::move(cancel)), controller_(std::move(controller)), trace_(stl_trace_enabled()) {}

// Only the first text is kept, but each call stops the run. failure_mutex_ is held while
// controller_->stop() takes the controller's mutex, so a caller must not hold that mutex here.
void WorkerRun::record_failure(std::string text) {
  std::lock_guard guard(failure_mutex_);
  if (!failure_) failure_ = std::move(text);
  stop_.store(true, std::memory_order_release);
  cancel_.cancel();
  if (controller_) controller_->stop();
}

void WorkerRun::abandon(bool stop_controller) {
  stop_.store(true, std::memory_order_release);
  cancel_.cancel();
  if (stop_controller && controller_) controller_->stop();
}

// Copying the text can throw when memory is short. The run is then stopped without a message, so
// that no exception leaves this function.
void WorkerRun::record_abnormal(std::string_view text) noexcept {
  try {
    record_failure(std::string(text));
  } catch (...) {
    abandon(true);
  }
}

std::optional<std::string> WorkerRun::first_failure() const {
  std::lock_guard guard(failure_mutex_);
  return failure_;
}

std::expected<std::jthread, std::string> WorkerRun::start_thread(std::function<void()> body) const {
  if (controller_) return controller_->thread_start()(std::move(body));
  return core::start_system_thread(std::move(body));
}

// ---- trace lines ----

bool stl_trace_enabled() { return std::getenv("OV_STL_TRACE") != nullptr; }

void write_trace_line(std::string_view line) {
  std::string text(line);
  // The newline joins the buffer so that text and line end go out in the same write where the
  // system accepts it whole. Partial writes are continued, an interrupted one is repeated, and any
  // other error drops the rest of the line.
  text.push_back('\n');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Uses the largest unit that fits and trims trailing zeros: 1,500,000 ns is 1 ms with fraction
// 500000, printed as 1.5ms. Negative durations count as 0.
std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
  struct Unit {
    std::uint64_t size;
    int digits;
    std::string_view name;
  };
  static constexpr Unit kUnits[] = {
      {1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}, {1, 0, "ns"}};
  for (const Unit& unit : kUnits) {
    // The unit of size 1 is accepted even for zero, which therefore prints as 0ns.
    if (ns < unit.size && unit.size != 1) continue;
    std::string text = fmt::format("{}", ns / unit.size);
    if (unit.digits > 0) {
      // Padding to the unit's digits keeps leading zeros: 1,000,050 ns has the fraction 000050 and
      // becomes 1.00005ms, not 1.5ms.
      std::string fraction = fmt::format("{:0{}}", ns % unit.size, unit.digits);
      while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
      if (!fraction.empty()) text += "." + fraction;
    }
    return text + std::string(unit.name);
  }
  return "0ns";
}

std::string outcome_trace_text(const session::SessionError* error, std::uint64_t triangles) {
  if (error != nullptr) return fmt::format("Err({})", error->debug());
  return fmt::format("Ok({})", triangles);
}

}  // namespace ov::production
