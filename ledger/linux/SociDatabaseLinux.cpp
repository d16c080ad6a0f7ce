// The unit database on SOCI (Debian's libsoci with its sqlite3 and postgresql backends): the
// kestrel-db.so module that UnitDatabase::Open loads (see UnitDatabaseLinux.cpp). Only plain SQL
// both databases take is used; where they differ (transactions that must take the write lock at
// once on SQLite, advisory locks on PostgreSQL) the Kind says which.

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ledger/Migrations.h"
#include "ledger/PrintableText.h"
#include "ledger/UnitDatabase.h"

namespace {

using Clock = std::chrono::system_clock;
constexpr auto kClaimLifetime = std::chrono::seconds(30);
constexpr auto kHeartbeat = std::chrono::seconds(5);
constexpr int kBusySeconds = 30;  // how long SQLite waits for another writer's transaction
// The advisory lock that serialises schema migrations between processes on PostgreSQL.
constexpr long long kMigrationLock = 0x4b65737472656c00LL;

enum class Kind { Sqlite, Postgres };

std::string UtcText(Clock::time_point when) {
    const std::time_t seconds = Clock::to_time_t(when);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis));
    return text;
}

// A database error on one line: libpq's come in several ("...\n\tIs the server running ...").
std::string OneLine(const std::string& text) {
    std::string out;
    bool space = false;
    for (const char c : text) {
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
    }
    // Server messages reach terminals: they may quote what a station named itself.
    return PrintableText(out);
}

// The URL as messages show it: a password in it ("postgresql://user:secret@host/db",
// "?password=secret") never reaches a terminal or a log.
std::string Redacted(std::string url) {
    const std::size_t scheme = url.find("://");
    if (scheme != std::string::npos) {
        const std::size_t at = url.find('@', scheme + 3);
        const std::size_t colon = url.find(':', scheme + 3);
        if (at != std::string::npos && colon != std::string::npos && colon < at)
            url.replace(colon + 1, at - colon - 1, "***");
    }
    const std::size_t password = url.find("password=");
    if (password != std::string::npos) {
        const std::size_t end = url.find('&', password);
        url.replace(password + 9, (end == std::string::npos ? url.size() : end) - password - 9,
                    "***");
    }
    return url;
}

// FNV-1a: the 64-bit advisory lock number of a unit key.
long long LockNumber(const std::string& key) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : key) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return static_cast<long long>(hash);
}

// A text column bound with its NULL indicator.
struct Nullable {
    std::string value;
    soci::indicator ind = soci::i_null;
    Nullable() = default;
    explicit Nullable(const std::optional<std::string>& text)
        : value(text.value_or("")), ind(text ? soci::i_ok : soci::i_null) {}
    std::optional<std::string> Get() const {
        return ind == soci::i_ok ? std::optional<std::string>(value) : std::nullopt;
    }
};

// A run's row in the form SOCI binds by reference.
struct RunBinding {
    std::string run, station, unit, unitKey;
    Nullable serial, port;
    int duplicateSerial = 0;
    Nullable drive, vendor, product, usb;
    std::string file, sha256, type;
    int startBlock = 0, endBlock = 0;
    std::string family, chipId;
    int bootType = 0;
    Nullable versionBefore, startedAt, finishedAt;
    int blocksSent = 0;
    double seconds = 0.0;
    Nullable result, message;
    Nullable lot, person, code;

    RunBinding() = default;
    explicit RunBinding(const RunRow& row)
        : run(row.run),
          station(row.station),
          unit(row.unit),
          unitKey(UnitKey(row)),
          serial(row.serial),
          port(row.port),
          duplicateSerial(row.duplicateSerial ? 1 : 0),
          drive(row.drive),
          vendor(row.vendor),
          product(row.product),
          usb(row.usb),
          file(row.file),
          sha256(row.sha256),
          type(row.type),
          startBlock(static_cast<int>(row.startBlock)),
          endBlock(static_cast<int>(row.endBlock)),
          family(row.family),
          chipId(row.chipId),
          bootType(static_cast<int>(row.bootType)),
          versionBefore(row.versionBefore),
          startedAt(row.startedAt),
          finishedAt(row.finishedAt),
          blocksSent(row.blocksSent),
          seconds(row.seconds),
          result(row.finishedAt ? std::optional<std::string>(row.result) : std::nullopt),
          message(row.finishedAt ? std::optional<std::string>(row.message) : std::nullopt),
          lot(row.lot),
          person(row.person),
          code(row.finishedAt ? std::optional<std::string>(row.code) : std::nullopt) {}

    RunRow Row() const {
        RunRow row;
        row.run = run;
        row.station = station;
        row.unit = unit;
        row.serial = serial.Get();
        row.port = port.Get();
        row.duplicateSerial = duplicateSerial != 0;
        row.drive = drive.Get();
        row.vendor = vendor.Get();
        row.product = product.Get();
        row.usb = usb.Get();
        row.file = file;
        row.sha256 = sha256;
        row.type = type;
        row.startBlock = static_cast<unsigned>(startBlock);
        row.endBlock = static_cast<unsigned>(endBlock);
        row.family = family;
        row.chipId = chipId;
        row.bootType = static_cast<unsigned>(bootType);
        row.versionBefore = versionBefore.Get();
        row.startedAt = startedAt.Get();
        row.finishedAt = finishedAt.Get();
        row.blocksSent = blocksSent;
        row.seconds = seconds;
        row.result = result.value;
        row.message = message.value;
        row.lot = lot.Get();
        row.person = person.Get();
        row.code = code.Get().value_or("");
        return row;
    }
};

constexpr const char* kRunColumns =
    "run, station, unit, unit_key, serial, port, duplicate_serial, drive, vendor, product, usb, "
    "file, sha256, type, start_block, end_block, family, chip_id, boot_type, version_before, "
    "started_at, finished_at, blocks_sent, seconds, result, message, lot, operator_name, "
    "result_code";
constexpr int kRunColumnCount = 29;

// Binds every column of the run, in kRunColumns' order, to a statement being built.
template <typename Statement>
void UseRun(Statement&& st, RunBinding& b) {
    st, soci::use(b.run), soci::use(b.station), soci::use(b.unit), soci::use(b.unitKey),
        soci::use(b.serial.value, b.serial.ind), soci::use(b.port.value, b.port.ind),
        soci::use(b.duplicateSerial), soci::use(b.drive.value, b.drive.ind),
        soci::use(b.vendor.value, b.vendor.ind), soci::use(b.product.value, b.product.ind),
        soci::use(b.usb.value, b.usb.ind), soci::use(b.file), soci::use(b.sha256),
        soci::use(b.type), soci::use(b.startBlock), soci::use(b.endBlock), soci::use(b.family),
        soci::use(b.chipId), soci::use(b.bootType),
        soci::use(b.versionBefore.value, b.versionBefore.ind),
        soci::use(b.startedAt.value, b.startedAt.ind),
        soci::use(b.finishedAt.value, b.finishedAt.ind), soci::use(b.blocksSent),
        soci::use(b.seconds), soci::use(b.result.value, b.result.ind),
        soci::use(b.message.value, b.message.ind), soci::use(b.lot.value, b.lot.ind),
        soci::use(b.person.value, b.person.ind), soci::use(b.code.value, b.code.ind);
}

std::string Placeholders(int count) {
    std::string out;
    for (int i = 1; i <= count; ++i) out += (i > 1 ? ", :p" : ":p") + std::to_string(i);
    return out;
}

// Splits a migration file into statements: each ends with ';' at the end of a line.
std::vector<std::string> Statements(const std::string& script) {
    std::vector<std::string> out;
    std::string current;
    std::size_t start = 0;
    while (start < script.size()) {
        std::size_t end = script.find('\n', start);
        if (end == std::string::npos) end = script.size();
        std::string line = script.substr(start, end - start);
        start = end + 1;
        const std::size_t code = line.find_first_not_of(" \t");
        if (code == std::string::npos || line.compare(code, 2, "--") == 0) continue;
        current += line + "\n";
        const std::size_t last = line.find_last_not_of(" \t\r");
        if (last != std::string::npos && line[last] == ';') {
            current.erase(current.find_last_of(';'));
            out.push_back(current);
            current.clear();
        }
    }
    if (current.find_first_not_of(" \t\r\n") != std::string::npos) out.push_back(current);
    return out;
}

// Where final rows that could not reach the database wait: beside an SQLite file, else in the
// user's state folder under a name of the URL's hash.
std::string UnsentPath(const std::string& url) {
    if (url.rfind("sqlite:", 0) == 0) return url.substr(7) + ".unsent.jsonl";
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    std::string folder = state && *state
                             ? std::string(state)
                             : std::string(home && *home ? home : "/tmp") + "/.local/state";
    folder += "/kestrel";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    char name[48];
    std::snprintf(name, sizeof name, "/unsent-%016llx.jsonl",
                  static_cast<unsigned long long>(LockNumber(url)));
    return folder + name;
}

// The unsent file, opened and locked against the other processes of this station; closed and
// unlocked with the object.
class LockedFile {
public:
    LockedFile(const std::string& path, int flags)
        : m_fd(::open(path.c_str(), flags | O_CLOEXEC, 0644)) {
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~LockedFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Appends the run's final line to the unsent file and flushes it to disk.
bool KeepUnsent(const std::string& path, const RunRow& row, std::string* error) {
    LockedFile file(path, O_RDWR | O_APPEND | O_CREAT);
    if (file.Fd() < 0) {
        *error = "cannot keep the final record in " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string bytes = FinalJsonLine(row);
    // Never glue onto a line cut short by a crash.
    struct stat info {};
    char last = '\n';
    if (::fstat(file.Fd(), &info) == 0 && info.st_size > 0 &&
        ::pread(file.Fd(), &last, 1, info.st_size - 1) == 1 && last != '\n')
        bytes.insert(0, "\n");
    if (!WriteAll(file.Fd(), bytes) || ::fsync(file.Fd()) != 0) {
        *error = "cannot keep the final record in " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

struct SociImpl {
    Kind kind = Kind::Sqlite;
    const soci::backend_factory* factory = nullptr;
    std::string connect;
    std::string unsent;  // final rows waiting for the database (see UnsentPath)
    soci::session sql;

    // The claim this process holds (one run per process).
    std::optional<std::string> claimKey;
    std::string claimRun;
    std::thread heartbeat;
    std::mutex heartbeatMutex;
    std::condition_variable heartbeatWake;
    bool heartbeatStop = false;

    ~SociImpl() { StopHeartbeat(); }

    void Begin() { sql << (kind == Kind::Sqlite ? "BEGIN IMMEDIATE" : "BEGIN"); }
    void Commit() { sql << "COMMIT"; }
    void Rollback() {
        try {
            sql << "ROLLBACK";
        } catch (const std::exception&) {
            // The connection is gone; so is the transaction.
        }
    }

    void Migrate() {
        Begin();
        try {
            if (kind == Kind::Postgres)
                sql << "SELECT pg_advisory_xact_lock(" << kMigrationLock << ")";
            sql << "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY, "
                   "applied_at TEXT NOT NULL)";
            long long version = 0;
            soci::indicator ind = soci::i_ok;
            sql << "SELECT MAX(version) FROM schema_version", soci::into(version, ind);
            if (ind != soci::i_ok) version = 0;
            const std::vector<std::string>& migrations = LedgerMigrations();
            if (version > static_cast<long long>(migrations.size()))
                throw std::runtime_error("the database's schema version " +
                                         std::to_string(version) + " is newer than this " +
                                         "kestrel-cli knows (" + std::to_string(migrations.size()) +
                                         ")");
            for (std::size_t i = static_cast<std::size_t>(version); i < migrations.size(); ++i) {
                for (const std::string& statement : Statements(migrations[i])) sql << statement;
                int next = static_cast<int>(i + 1);
                std::string now = UtcText(Clock::now());
                sql << "INSERT INTO schema_version (version, applied_at) VALUES (:v, :t)",
                    soci::use(next), soci::use(now);
            }
            Commit();
        } catch (...) {
            Rollback();
            throw;
        }
    }

    void TouchStationAndUnit(const RunBinding& b, const std::string& now) {
        std::string station = b.station;
        std::string t = now;
        sql << "INSERT INTO stations (name, first_seen, last_seen) VALUES (:n, :f, :l) "
               "ON CONFLICT (name) DO UPDATE SET last_seen = excluded.last_seen",
            soci::use(station), soci::use(t), soci::use(t);
        RunBinding u = b;
        sql << "INSERT INTO units (unit, unit_key, serial, port, first_seen, last_seen) "
               "VALUES (:u, :k, :s, :p, :f, :l) "
               "ON CONFLICT (unit, unit_key) DO UPDATE SET last_seen = excluded.last_seen",
            soci::use(u.unit), soci::use(u.unitKey), soci::use(u.serial.value, u.serial.ind),
            soci::use(u.port.value, u.port.ind), soci::use(t), soci::use(t);
    }

    // The policy inside the caller's transaction (or on its own).
    ClaimVerdict Policy(const std::string& unitKey, const std::string& sha256,
                        const UnitPolicy& policy) {
        ClaimVerdict verdict;
        verdict.outcome = ClaimVerdict::Outcome::Claimed;
        std::string key = unitKey;
        std::string sha = sha256;
        if (policy.skipDone) {
            std::string station, finished;
            soci::indicator ind = soci::i_null;
            sql << "SELECT station, finished_at FROM runs WHERE unit_key = :k AND sha256 = :s "
                   "AND result = 'ok' ORDER BY finished_at DESC LIMIT 1",
                soci::into(station), soci::into(finished, ind), soci::use(key), soci::use(sha);
            if (sql.got_data()) {
                verdict.outcome = ClaimVerdict::Outcome::Done;
                verdict.station = station;
                verdict.date = ind == soci::i_ok ? finished.substr(0, 10) : "";
                return verdict;
            }
        }
        if (policy.maxAttempts > 0) {
            long long failures = 0;
            sql << "SELECT COUNT(*) FROM runs WHERE unit_key = :k AND result = 'failed'",
                soci::into(failures), soci::use(key);
            if (failures >= policy.maxAttempts) {
                verdict.outcome = ClaimVerdict::Outcome::HeldBack;
                verdict.failures = static_cast<int>(failures);
            }
        }
        return verdict;
    }

    // PostgreSQL: the lock. SQLite: whether a live claim of another run holds the unit.
    bool TryLock(const std::string& key) {
        long long number = LockNumber(key);
        int got = 0;
        sql << "SELECT CASE WHEN pg_try_advisory_lock(:n) THEN 1 ELSE 0 END", soci::into(got),
            soci::use(number);
        return got == 1;
    }
    void Unlock(const std::string& key) {
        long long number = LockNumber(key);
        int released = 0;
        try {
            sql << "SELECT CASE WHEN pg_advisory_unlock(:n) THEN 1 ELSE 0 END",
                soci::into(released), soci::use(number);
        } catch (const std::exception&) {
            // A lost connection took the lock with it.
        }
    }
    std::optional<std::string> LiveHolder(const std::string& unitKey, const std::string& run) {
        std::string key = unitKey;
        std::string station, holder, expires;
        sql << "SELECT station, run, expires_at FROM claims WHERE unit_key = :k",
            soci::into(station), soci::into(holder), soci::into(expires), soci::use(key);
        if (!sql.got_data()) return std::nullopt;
        if (kind == Kind::Sqlite && (holder == run || expires <= UtcText(Clock::now())))
            return std::nullopt;
        return station;
    }

    void StartHeartbeat(const std::string& key, const std::string& run) {
        heartbeatStop = false;
        heartbeat = std::thread([this, key, run] {
            std::optional<soci::session> own;
            std::unique_lock lock(heartbeatMutex);
            while (!heartbeatWake.wait_for(lock, kHeartbeat, [this] { return heartbeatStop; })) {
                try {
                    if (!own) own.emplace(*factory, connect);
                    std::string expires = UtcText(Clock::now() + kClaimLifetime);
                    std::string k = key;
                    std::string r = run;
                    *own << "UPDATE claims SET expires_at = :e WHERE unit_key = :k AND run = :r",
                        soci::use(expires), soci::use(k), soci::use(r);
                } catch (const std::exception&) {
                    own.reset();  // tried again at the next beat
                }
            }
        });
    }
    void StopHeartbeat() {
        if (!heartbeat.joinable()) return;
        {
            std::lock_guard lock(heartbeatMutex);
            heartbeatStop = true;
        }
        heartbeatWake.notify_all();
        heartbeat.join();
    }

    ClaimVerdict ClaimAndStart(const RunRow& started, const UnitPolicy& policy) {
        RunBinding b(started);
        const std::string now = UtcText(Clock::now());
        ClaimVerdict verdict;
        bool locked = false;
        try {
            if (kind == Kind::Postgres) {
                locked = TryLock(b.unitKey);
                if (!locked) {
                    verdict.outcome = ClaimVerdict::Outcome::Busy;
                    verdict.station = LiveHolder(b.unitKey, b.run).value_or("another station");
                    return verdict;
                }
            }
            Begin();
            try {
                if (kind == Kind::Sqlite) {
                    if (auto holder = LiveHolder(b.unitKey, b.run)) {
                        Rollback();
                        verdict.outcome = ClaimVerdict::Outcome::Busy;
                        verdict.station = *holder;
                        return verdict;
                    }
                }
                verdict = Policy(b.unitKey, b.sha256, policy);
                if (!verdict.Allowed()) {
                    Rollback();
                    if (locked) Unlock(b.unitKey);
                    return verdict;
                }
                std::string expires = UtcText(Clock::now() + kClaimLifetime);
                std::string claimedAt = now;
                sql << "INSERT INTO claims (unit_key, station, run, claimed_at, expires_at) "
                       "VALUES (:k, :s, :r, :c, :e) ON CONFLICT (unit_key) DO UPDATE SET "
                       "station = excluded.station, run = excluded.run, "
                       "claimed_at = excluded.claimed_at, expires_at = excluded.expires_at",
                    soci::use(b.unitKey), soci::use(b.station), soci::use(b.run),
                    soci::use(claimedAt), soci::use(expires);
                TouchStationAndUnit(b, now);
                UseRun(sql << "INSERT INTO runs (" << kRunColumns << ") VALUES ("
                           << Placeholders(kRunColumnCount) << ")",
                       b);
                Commit();
            } catch (...) {
                Rollback();
                throw;
            }
        } catch (const std::exception& e) {
            if (locked) Unlock(b.unitKey);
            verdict = {};
            verdict.outcome = ClaimVerdict::Outcome::Error;
            verdict.error = OneLine(e.what());
            return verdict;
        }
        claimKey = b.unitKey;
        claimRun = b.run;
        if (kind == Kind::Sqlite) StartHeartbeat(b.unitKey, b.run);
        return verdict;
    }

    void WriteFinal(const RunRow& final) {
        RunBinding b(final);
        const std::string now = UtcText(Clock::now());
        Begin();
        try {
            TouchStationAndUnit(b, now);
            std::string update;
            for (const char* column : {"station",
                                       "unit",
                                       "unit_key",
                                       "serial",
                                       "port",
                                       "duplicate_serial",
                                       "drive",
                                       "vendor",
                                       "product",
                                       "usb",
                                       "file",
                                       "sha256",
                                       "type",
                                       "start_block",
                                       "end_block",
                                       "family",
                                       "chip_id",
                                       "boot_type",
                                       "version_before",
                                       "finished_at",
                                       "blocks_sent",
                                       "seconds",
                                       "result",
                                       "message",
                                       "lot",
                                       "operator_name",
                                       "result_code"})
                update +=
                    std::string(update.empty() ? "" : ", ") + column + " = excluded." + column;
            update += ", started_at = COALESCE(runs.started_at, excluded.started_at)";
            UseRun(sql << "INSERT INTO runs (" << kRunColumns << ") VALUES ("
                       << Placeholders(kRunColumnCount) << ") ON CONFLICT (run) DO UPDATE SET "
                       << update,
                   b);
            std::string run = b.run;
            sql << "DELETE FROM claims WHERE unit_key = :k AND run = :r", soci::use(b.unitKey),
                soci::use(run);
            Commit();
        } catch (...) {
            Rollback();
            throw;
        }
    }

    // Writes the final rows that waited for the database; the file is emptied only when every
    // row went in (writing one twice changes nothing).
    void SendUnsent() {
        if (::access(unsent.c_str(), F_OK) != 0) return;
        LockedFile file(unsent, O_RDWR);
        if (file.Fd() < 0) return;
        std::string text;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(file.Fd(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        RunHistory waiting;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            waiting.AddJsonLine(text.substr(start, end - start), unsent);
            start = end + 1;
        }
        bool all = true;
        for (const RunRow& row : waiting.Rows()) {
            try {
                WriteFinal(row);
            } catch (const std::exception&) {
                all = false;  // kept for the next connection
            }
        }
        if (all && ::ftruncate(file.Fd(), 0) == 0) ::fsync(file.Fd());
    }
};

// The database behind one connection (and the heartbeat's own, on SQLite).
class SociUnitDatabase : public UnitDatabase {
public:
    explicit SociUnitDatabase(std::unique_ptr<SociImpl> impl) : m_impl(std::move(impl)) {}
    ClaimVerdict Check(const std::string& unitKey, const std::string& sha256,
                       const UnitPolicy& policy) override;
    ClaimVerdict ClaimAndStart(const RunRow& started, const UnitPolicy& policy) override;
    bool Finish(const RunRow& final, std::string* note) override;
    bool ReadRuns(RunHistory& history, std::string* error) override;
    bool ReadRunsSince(const std::string& since, std::vector<RunRow>* rows,
                       std::string* error) override;
    bool Ping(std::string* error) override;

private:
    std::unique_ptr<SociImpl> m_impl;
};

// The module's one entry point, looked up by name.
extern "C" __attribute__((visibility("default"))) UnitDatabase* KestrelOpenUnitDatabase(
    const std::string& url, std::string* error) {
    auto impl = std::make_unique<SociImpl>();
    if (url.rfind("sqlite:", 0) == 0) {
        const std::string path = url.substr(7);
        if (path.empty()) {
            *error = "no file in " + url + " (sqlite:PATH)";
            return nullptr;
        }
        impl->kind = Kind::Sqlite;
        impl->factory = soci::factory_sqlite3();
        impl->connect = "db=\"" + path + "\" timeout=" + std::to_string(kBusySeconds);
    } else if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0) {
        impl->kind = Kind::Postgres;
        impl->factory = soci::factory_postgresql();
        impl->connect = url;
        // A server that went away must not hold a station up for the kernel's TCP timeouts:
        // connecting gives up after 5 s, and a dead connection is noticed within about 10 s.
        const auto add = [&impl](const char* key, const char* value) {
            if (impl->connect.find(std::string(key) + "=") != std::string::npos) return;
            impl->connect += impl->connect.find('?') == std::string::npos ? '?' : '&';
            impl->connect += std::string(key) + "=" + value;
        };
        add("connect_timeout", "5");
        add("keepalives_idle", "4");
        add("keepalives_interval", "2");
        add("keepalives_count", "3");
    } else {
        *error = "not a database URL: " + Redacted(url) + " (sqlite:PATH or postgresql://...)";
        return nullptr;
    }
    try {
        impl->sql.open(*impl->factory, impl->connect);
        if (impl->kind == Kind::Sqlite) {
            // Readers never wait for the writer, and the children of --all and a station write
            // one after another within the busy timeout.
            std::string mode;
            impl->sql << "PRAGMA journal_mode=WAL", soci::into(mode);
        } else {
            // The server's notices ("already exists, skipping") are not for the person at the
            // station.
            impl->sql << "SET client_min_messages TO WARNING";
        }
        impl->Migrate();
        impl->unsent = UnsentPath(url);
        impl->SendUnsent();
    } catch (const std::exception& e) {
        *error = "cannot use the database " + Redacted(url) + ": " + OneLine(e.what());
        return nullptr;
    }
    return new SociUnitDatabase(std::move(impl));
}

ClaimVerdict SociUnitDatabase::Check(const std::string& unitKey, const std::string& sha256,
                                     const UnitPolicy& policy) {
    ClaimVerdict verdict;
    try {
        if (m_impl->kind == Kind::Postgres) {
            if (!m_impl->TryLock(unitKey)) {
                verdict.outcome = ClaimVerdict::Outcome::Busy;
                verdict.station = m_impl->LiveHolder(unitKey, "").value_or("another station");
                return verdict;
            }
            m_impl->Unlock(unitKey);
        } else if (auto holder = m_impl->LiveHolder(unitKey, "")) {
            verdict.outcome = ClaimVerdict::Outcome::Busy;
            verdict.station = *holder;
            return verdict;
        }
        return m_impl->Policy(unitKey, sha256, policy);
    } catch (const std::exception& e) {
        verdict.outcome = ClaimVerdict::Outcome::Error;
        verdict.error = OneLine(e.what());
        return verdict;
    }
}

ClaimVerdict SociUnitDatabase::ClaimAndStart(const RunRow& started, const UnitPolicy& policy) {
    return m_impl->ClaimAndStart(started, policy);
}

bool SociUnitDatabase::Finish(const RunRow& final, std::string* note) {
    note->clear();
    std::string error;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (attempt > 0) m_impl->sql.reconnect();
            m_impl->WriteFinal(final);
            m_impl->StopHeartbeat();
            if (m_impl->kind == Kind::Postgres && m_impl->claimKey && attempt == 0)
                m_impl->Unlock(*m_impl->claimKey);
            m_impl->claimKey.reset();
            return true;
        } catch (const std::exception& e) {
            error = OneLine(e.what());
        }
    }
    m_impl->StopHeartbeat();
    m_impl->claimKey.reset();
    std::string kept;
    if (!KeepUnsent(m_impl->unsent, final, &kept)) {
        *note = "the database did not take the final record (" + error + ") and " + kept;
        return false;
    }
    *note = "the database did not take the final record (" + error + "); it waits in " +
            m_impl->unsent + " and is written when the database answers";
    return true;
}

bool SociUnitDatabase::ReadRuns(RunHistory& history, std::string* error) {
    try {
        RunBinding b;
        soci::statement st =
            (m_impl->sql.prepare << "SELECT " << kRunColumns << " FROM runs ORDER BY run",
             soci::into(b.run), soci::into(b.station), soci::into(b.unit), soci::into(b.unitKey),
             soci::into(b.serial.value, b.serial.ind), soci::into(b.port.value, b.port.ind),
             soci::into(b.duplicateSerial), soci::into(b.drive.value, b.drive.ind),
             soci::into(b.vendor.value, b.vendor.ind), soci::into(b.product.value, b.product.ind),
             soci::into(b.usb.value, b.usb.ind), soci::into(b.file), soci::into(b.sha256),
             soci::into(b.type), soci::into(b.startBlock), soci::into(b.endBlock),
             soci::into(b.family), soci::into(b.chipId), soci::into(b.bootType),
             soci::into(b.versionBefore.value, b.versionBefore.ind),
             soci::into(b.startedAt.value, b.startedAt.ind),
             soci::into(b.finishedAt.value, b.finishedAt.ind), soci::into(b.blocksSent),
             soci::into(b.seconds), soci::into(b.result.value, b.result.ind),
             soci::into(b.message.value, b.message.ind), soci::into(b.lot.value, b.lot.ind),
             soci::into(b.person.value, b.person.ind), soci::into(b.code.value, b.code.ind));
        st.execute();
        while (st.fetch()) history.Add(b.Row());
        return true;
    } catch (const std::exception& e) {
        *error = OneLine(e.what());
        return false;
    }
}

bool SociUnitDatabase::Ping(std::string* error) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (attempt > 0) m_impl->sql.reconnect();
            int one = 0;
            m_impl->sql << "SELECT 1", soci::into(one);
            m_impl->SendUnsent();
            return true;
        } catch (const std::exception& e) {
            *error = OneLine(e.what());
        }
    }
    return false;
}

// The line's page: today's runs, read every second or two while a supervisor watches. It never
// writes (not even the rows that wait for the database: the stations send their own).
bool SociUnitDatabase::ReadRunsSince(const std::string& since, std::vector<RunRow>* rows,
                                     std::string* error) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (attempt > 0) m_impl->sql.reconnect();
            rows->clear();
            RunBinding b;
            std::string from = since;
            soci::statement st =
                (m_impl->sql.prepare
                     << "SELECT " << kRunColumns
                     << " FROM runs WHERE COALESCE(finished_at, started_at) >= :since"
                        " ORDER BY COALESCE(finished_at, started_at), run",
                 soci::use(from), soci::into(b.run), soci::into(b.station), soci::into(b.unit),
                 soci::into(b.unitKey), soci::into(b.serial.value, b.serial.ind),
                 soci::into(b.port.value, b.port.ind), soci::into(b.duplicateSerial),
                 soci::into(b.drive.value, b.drive.ind), soci::into(b.vendor.value, b.vendor.ind),
                 soci::into(b.product.value, b.product.ind), soci::into(b.usb.value, b.usb.ind),
                 soci::into(b.file), soci::into(b.sha256), soci::into(b.type),
                 soci::into(b.startBlock), soci::into(b.endBlock), soci::into(b.family),
                 soci::into(b.chipId), soci::into(b.bootType),
                 soci::into(b.versionBefore.value, b.versionBefore.ind),
                 soci::into(b.startedAt.value, b.startedAt.ind),
                 soci::into(b.finishedAt.value, b.finishedAt.ind), soci::into(b.blocksSent),
                 soci::into(b.seconds), soci::into(b.result.value, b.result.ind),
                 soci::into(b.message.value, b.message.ind));
            st.execute();
            while (st.fetch()) rows->push_back(b.Row());
            return true;
        } catch (const std::exception& e) {
            *error = OneLine(e.what());
        }
    }
    return false;
}

// Shared with the report's queries (ReportDatabaseLinux.cpp).
std::string SociRedacted(const std::string& url) {
    return Redacted(url);
}
std::string SociOneLine(const std::string& text) {
    return OneLine(text);
}
