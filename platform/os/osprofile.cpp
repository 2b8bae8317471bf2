/*
 * Implements OsProfile: Load reads the whole file into lines_, one string per line with its line
 * end removed and a leading mark remembered. The getters and SetString then work only on that
 * vector, and Save writes it back through a temporary file. Classify is the single parser, and
 * every lookup classifies lines again as it goes, so foreign lines are never touched and an edit
 * rewrites only the bytes after a key's '='. changed_ decides whether Save has anything to do, and
 * loadFailed_ makes Save refuse after a failed load. Save writes and syncs the temporary file,
 * lets the test hook veto it, renames it over the target and then syncs the folder.
 */
#include "osprofile.h"

#include "oserror.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool isQuote(char c)
{
    return c == '"' || c == '\'';
}

// A lone quote or a mismatched pair such as "a' is not a pair and stays as it is.
bool quotedPair(std::string_view s)
{
    return s.size() >= 2 && isQuote(s.front()) && s.front() == s.back();
}

std::string_view unquote(std::string_view s)
{
    return quotedPair(s) ? s.substr(1, s.size() - 2) : s;
}

// ASCII letters only; every other byte, UTF-8 included, must match exactly.
char foldCase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldCase(a[i]) != foldCase(b[i]))
            return false;
    return true;
}

bool holdsLineBreakOrNul(std::string_view s)
{
    // The explicit length 3 keeps the NUL in the set, because a plain literal would end before it.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A name with blanks at either end is refused, since Classify trims names and a padded one could
// never be found again.
bool usableName(std::string_view s)
{
    return !s.empty() && trim(s).size() == s.size() && !holdsLineBreakOrNul(s);
}

// The text a read gives back as value.
std::string encodeValue(std::string_view value)
{
    // Example: the value " x" is written as " x" inside double quotes, and 'a' as "'a'"; a read
    // removes exactly one outer pair, so both come back as they were set.
    if (trim(value).size() != value.size() || quotedPair(value))
        return "\"" + std::string(value) + "\"";
    return std::string(value);
}

// atoi without its undefined overflow: saturates at the int64 bounds.
int64_t leadingDecimal(std::string_view s)
{
    size_t i = 0;
    while (i < s.size() && isBlank(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    int64_t value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const int digit = s[i] - '0';
        if (negative) {
            // The bound is tested before the multiply, so the arithmetic never overflows:
            // -9223372036854775808 ends exactly at INT64_MIN, while -9223372036854775809 saturates
            // there. Digits stop at the first other byte, so 12abc gives 12.
            if (value < (INT64_MIN + digit) / 10)
                return INT64_MIN;
            value = value * 10 - digit;
        } else {
            if (value > (INT64_MAX - digit) / 10)
                return INT64_MAX;
            value = value * 10 + digit;
        }
    }
    return value;
}

int64_t clamp(int64_t v, int64_t min, int64_t max)
{
    return v < min ? min : v > max ? max : v;
}

// Resumes after partial writes and EINTR; on failure errno is left as the failing write set it,
// for the caller to read.
bool writeAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// A temporary name beside the profile that no other writer uses: the
// process id and a counter, created exclusively.
int createTemp(const std::string& target, std::string* tempPath)
{
    // Shared by every profile in the process, so two saves never build the same name. Up to 100
    // names are tried, and any error other than EEXIST ends the search at once.
    static std::atomic<uint32_t> counter{0};
    const size_t slash = target.find_last_of('/');
    // dir keeps its trailing slash so that names join directly; for example, /etc/app.ini gives
    // /etc/.app.ini.<pid>.<n>.tmp, in the same folder as the profile, which rename needs.
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        *tempPath = dir + "." + base + "." + std::to_string(getpid()) + "." +
                    std::to_string(counter.fetch_add(1)) + ".tmp";
        int fd = open(tempPath->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

void syncFolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    // A bare name lives in the current folder and /x lives in the root.
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    // Syncing the folder makes the rename itself durable, not only the file's data.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        // The rename has happened; a folder that cannot be synced (some file
        // systems refuse) leaves it to the system's own write-back.
        if (fsync(fd) != 0) {
        }
        close(fd);
    }
}

} // namespace

bool OsProfile::Load(const std::string& path)
{
    path_ = path;
    lines_.clear();
    // Every field of a previous load is reset, so one object can be loaded again; loadErrno_ is
    // only read while loadFailed_ is set.
    bom_ = changed_ = loadFailed_ = false;

    int fd;
    do
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A missing file is not a failure: the profile starts empty, and the first Save creates
        // the file.
        if (errno == ENOENT)
            return true;
        loadErrno_ = errno;
        loadFailed_ = true;
        OsSetLastErrno(loadErrno_);
        return false;
    }
    std::string data;
    char buf[65536];
    int err = 0;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        if (n == 0)
            break;
        // Checked before each append, so data never holds more than kMaxFileSize bytes.
        if (data.size() + static_cast<size_t>(n) > kMaxFileSize) {
            err = EFBIG;
            break;
        }
        data.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    // After a read error lines_ is still empty, so reads see an empty profile while Save refuses.
    if (err != 0) {
        loadErrno_ = err;
        loadFailed_ = true;
        OsSetLastErrno(err);
        return false;
    }

    std::string_view rest(data);
    // Only the first three bytes are checked; the same bytes anywhere else stay part of a line.
    if (rest.substr(0, kBom.size()) == kBom) {
        bom_ = true;
        rest.remove_prefix(kBom.size());
    }
    while (!rest.empty()) {
        // Either CR or LF ends a line, and a CR directly followed by LF counts as one end.
        // Example: a CR LF CR b LF gives the lines a, an empty line and b; a final line end adds
        // no empty line.
        const size_t end = rest.find_first_of("\r\n");
        if (end == std::string_view::npos) {
            lines_.emplace_back(rest); // no final line end
            break;
        }
        lines_.emplace_back(rest.substr(0, end));
        const bool crlf = rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n';
        rest.remove_prefix(end + (crlf ? 2 : 1));
    }
    return true;
}

OsProfile::LineView OsProfile::Classify(std::string_view line)
{
    LineView v;
    const std::string_view s = trim(line);
    // Comment markers count only after leading blanks are trimmed.
    if (s.empty() || s.front() == ';' || s.front() == '#')
        return v;
    if (s.front() == '[') {
        // Without a ']' the line stays foreign, so it neither opens a section nor ends the current
        // one.
        const size_t close = s.find(']');
        if (close != std::string_view::npos) {
            v.kind = LineKind::Section;
            v.name = trim(s.substr(1, close - 1));
        }
        return v;
    }
    // The split uses the untrimmed line, so valuePos indexes straight into the stored text.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return v;
    v.name = trim(line.substr(0, eq));
    if (v.name.empty())
        return v;
    v.kind = LineKind::Key;
    // Only the blanks after '=' are skipped here, and ValueAt trims the rest; for "key =  v "
    // valuePos is 7, pointing at v.
    v.valuePos = eq + 1;
    while (v.valuePos < line.size() && isBlank(line[v.valuePos]))
        ++v.valuePos;
    return v;
}

size_t OsProfile::FindKey(std::string_view section, std::string_view key) const
{
    if (section.empty() || key.empty())
        return std::string::npos;
    bool inSection = false;
    for (size_t i = 0; i < lines_.size(); ++i) {
        const LineView v = Classify(lines_[i]);
        // A header with another name, or an empty one, ends the match, while a later header with
        // the same name starts it again, so the first key across repeated sections wins.
        if (v.kind == LineKind::Section)
            inSection = !v.name.empty() && sameName(v.name, section);
        else if (v.kind == LineKind::Key && inSection && sameName(v.name, key))
            return i;
    }
    return std::string::npos;
}

std::string_view OsProfile::ValueAt(size_t i) const
{
    const std::string_view line = lines_[i];
    // valuePos is worked out again by Classify, because lines_ keeps only text.
    return unquote(trim(line.substr(Classify(line).valuePos)));
}

std::string OsProfile::GetString(std::string_view section, std::string_view key,
                                 std::string_view def, size_t maxLength) const
{
    const size_t i = FindKey(section, key);
    const std::string_view value = i == std::string::npos ? def : ValueAt(i);
    // substr accepts a maxLength past the end, so npos returns the whole value; the cut counts
    // bytes.
    return std::string(value.substr(0, maxLength));
}

int64_t OsProfile::GetInt(std::string_view section, std::string_view key, int64_t def, int64_t min,
                          int64_t max) const
{
    const size_t i = FindKey(section, key);
    if (i == std::string::npos)
        return clamp(def, min, max);
    return clamp(leadingDecimal(ValueAt(i)), min, max);
}

bool OsProfile::SetString(std::string_view section, std::string_view key, std::string_view value)
{
    // key.front() is read only after usableName has refused an empty key. A key starting with '[',
    // ';' or '#' would read back as a header or a comment.
    const bool keyOk = usableName(key) && key.find('=') == std::string_view::npos &&
                       key.front() != '[' && key.front() != ';' && key.front() != '#';
    const bool sectionOk = usableName(section) && section.find(']') == std::string_view::npos;
    if (!keyOk || !sectionOk || holdsLineBreakOrNul(value)) {
        OsSetLastError(OS_ERROR_INVALID_PARAMETER);
        return false;
    }
    const std::string encoded = encodeValue(value);

    const size_t found = FindKey(section, key);
    if (found != std::string::npos) {
        std::string& line = lines_[found];
        // Example: "Size = 10" keeps "Size = " and takes the new encoded value after it.
        const std::string replaced = line.substr(0, Classify(line).valuePos) + encoded;
        // Writing the same value again leaves changed_ as it was, so Save has nothing to do.
        if (replaced != line) {
            line = replaced;
            changed_ = true;
        }
        return true;
    }

    // After the last key of the first section of that name, or its header.
    size_t insertAt = std::string::npos;
    bool inSection = false;
    // insertAt is placed after the first matching header and moved past each of its keys, and the
    // loop stops at the next header once it is set. Only that first section receives new keys, and
    // a comment after its last key stays below the new key.
    for (size_t i = 0; i < lines_.size(); ++i) {
        const LineView v = Classify(lines_[i]);
        if (v.kind == LineKind::Section) {
            if (insertAt != std::string::npos)
                break;
            inSection = !v.name.empty() && sameName(v.name, section);
            if (inSection)
                insertAt = i + 1;
        } else if (v.kind == LineKind::Key && inSection) {
            insertAt = i + 1;
        }
    }
    const std::string keyLine = std::string(key) + "=" + encoded;
    // With no section of that name, a header and the key are appended at the end.
    if (insertAt == std::string::npos) {
        lines_.push_back("[" + std::string(section) + "]");
        lines_.push_back(keyLine);
    } else {
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), keyLine);
    }
    changed_ = true;
    return true;
}

std::string OsProfile::Serialize() const
{
    std::string out;
    if (bom_)
        out += kBom;
    // Each line gets CR LF, the last one included.
    for (const std::string& line : lines_) {
        out += line;
        out += kLineEnd;
    }
    return out;
}

bool OsProfile::Save()
{
    // Replacing a file that could not be read would drop its content, so a failed load blocks
    // every save.
    if (loadFailed_) {
        OsSetLastErrno(loadErrno_);
        return false;
    }
    if (!changed_)
        return true;
    if (path_.empty()) {
        OsSetLastError(OS_ERROR_INVALID_PARAMETER);
        return false;
    }

    // A profile reached through a symbolic link stays a link: the file it
    // names is the one replaced.
    std::string target = path_;
    struct stat st;
    // realpath resolves the whole chain of links; when it fails, the link path itself is the
    // target.
    if (lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = realpath(path_.c_str(), nullptr)) {
            target = real;
            free(real);
        }
    }
    // st now describes the file to be replaced, and its mode and owner are copied below.
    const bool exists = stat(target.c_str(), &st) == 0;

    std::string temp;
    const int fd = createTemp(target, &temp);
    if (fd < 0) {
        OsSetLastErrno(errno);
        return false;
    }
    int err = 0;
    if (exists) {
        // The new file keeps the old one's permissions; the owner can only be
        // kept where the process may give it away.
        if (fchmod(fd, st.st_mode & 07777) != 0)
            err = errno;
        else if (fchown(fd, st.st_uid, st.st_gid) != 0) {
        }
    }
    if (err == 0 && !writeAll(fd, Serialize()))
        err = errno;
    if (err == 0 && fsync(fd) != 0)
        err = errno;
    // close runs even after an earlier error, and its own failure counts only when nothing failed
    // before it.
    if (close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && saveHook_ && !saveHook_(temp.c_str(), saveHookContext_))
        err = ECANCELED;
    // Until the rename succeeds, the old file is untouched; renaming within one folder swaps the
    // file in one step.
    if (err == 0 && rename(temp.c_str(), target.c_str()) != 0)
        err = errno;
    if (err != 0) {
        // Every failure removes the temporary file, so the folder is left as it was.
        unlink(temp.c_str());
        OsSetLastErrno(err);
        return false;
    }
    syncFolderOf(target);
    // Only a completed save clears changed_, so after a failure the same lines can be saved again.
    changed_ = false;
    return true;
}
