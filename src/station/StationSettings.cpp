#include "station/StationSettings.h"

#include "common/FileUtil.h"
#include "common/NumberParse.h"
#include "station/SharedFile.h"
#include "station/SystemNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <sys/stat.h>

namespace {

// None stands for keys outside the three sections; its wording, "it is ignored", also serves for
// bad keys that turn nothing off.
enum class Feature { Metrics, Events, Lamp, None };

constexpr auto MetricsFolder = "metrics/folder";
constexpr auto CommandKey = "events/command";
constexpr auto WindowMin = "lamp/stable_window_min";
constexpr auto DriftPctPerMin = "lamp/stable_drift_pct_per_min";
// A Station.ini is a few lines: anything larger is no settings file.
constexpr qint64 MaxFileBytes = qint64{64} * 1024;

// The match is case-sensitive: "metrics/foldr" belongs to Metrics and so turns it off, while
// "Metrics/folder" belongs to None and is only reported as ignored.
Feature featureOf(const QString& key) {
    if (key.startsWith(QLatin1String("metrics/")))
        return Feature::Metrics;
    if (key.startsWith(QLatin1String("events/")))
        return Feature::Events;
    if (key.startsWith(QLatin1String("lamp/")))
        return Feature::Lamp;
    return Feature::None;
}

// A new setting must be listed here as well, or load() files its key under unknown and the
// section's feature may go off.
bool known(const QString& key) {
    for (const char* k : {MetricsFolder, CommandKey, WindowMin, DriftPctPerMin})
        if (key == QLatin1String(k))
            return true;
    return false;
}

// What a feature that is turned off no longer does.
QString withoutIt(Feature feature) {
    switch (feature) {
    case Feature::Metrics:
        return QStringLiteral("no figures file is written");
    case Feature::Events:
        return QStringLiteral("no event command is run");
    case Feature::Lamp:
        return QStringLiteral("its default holds");
    case Feature::None:
        break;
    }
    return QStringLiteral("it is ignored");
}

// "[metrics] folder" for "metrics/folder"; a key outside any section stands alone.
QString shownKey(const QString& key) {
    const qsizetype slash = key.indexOf(QLatin1Char('/'));
    return slash < 0 ? key : QStringLiteral("[%1] %2").arg(key.left(slash), key.mid(slash + 1));
}

// One Station.ini as it was found.
struct IniFile {
    QString path;
    bool unreadable = false; // none of its settings can be trusted to be what was meant
    QString unreadableWhy;   // when it could not even be read
    dev_t device = 0;        // which file was read
    ino_t inode = 0;
    QMap<QString, QString> values;
    QStringList unknown;  // keys the program does not know
    QStringList notTexts; // known keys whose value QSettings split at a comma

    // An unreadable file counts as having every key, and a split value counts as present. The file
    // is then still chosen as the source, so its fault is not passed over by quietly taking the
    // other file's setting.
    bool has(const char* key) const {
        return unreadable || values.contains(QLatin1String(key)) ||
               notTexts.contains(QLatin1String(key));
    }
    // Empty for a key that is absent, split at a comma or in an unreadable file; the readers take
    // empty as not set.
    QString value(const char* key) const { return values.value(QLatin1String(key)); }
    // Whether something in this file turns `feature` off.
    bool spoils(Feature feature) const {
        if (unreadable)
            return true;
        // One bad key is enough, even beside a good one: with "foldr" next to "folder" in
        // [metrics], nobody can tell which was meant.
        for (const QStringList* keys : {&unknown, &notTexts})
            for (const QString& key : *keys)
                if (featureOf(key) == feature)
                    return true;
        return false;
    }
    QString folder() const { return QFileInfo(path).absolutePath(); }
};

// The file is read as a file in a shared folder is: a link, a FIFO or a device in its place is
// neither followed nor waited on, and it is read once, so that what is judged is what was read.
// Its owner is not asked for: the program folder and its Station.ini are shared by every
// operator of the stand (group dialout), whoever wrote it last owns it, and its [lamp] rule is
// the stand's, not one operator's. What such a file could turn against another operator is held
// to the trust rule where it is used instead: the command it names runs only when this file and
// the command are root's or this user's and nobody else may change them (readEvents), the
// metrics folder only where nobody else can plant a file (metricsFolder), and neither is taken
// from it once the system's file names them.
std::optional<IniFile> load(const QString& path) {
    const Result<SharedFile::Read> read = SharedFile::read(path, MaxFileBytes);
    if (read.missing())
        return std::nullopt;
    IniFile file;
    file.path = path;
    if (!read) {
        file.unreadable = true;
        file.unreadableWhy = read.why();
        return file;
    }
    file.device = read->found.st_dev;
    file.inode = read->found.st_ino;
    // QSettings reads only files: a private copy of what was read.
    QTemporaryFile copy;
    if (!copy.open() || copy.write(read->content) != read->content.size() || !copy.flush()) {
        file.unreadable = true;
        file.unreadableWhy =
            QStringLiteral("a copy of it could not be made: ") + copy.errorString();
        return file;
    }
    QSettings settings(copy.fileName(), QSettings::IniFormat);
    const QStringList keys = settings.allKeys();
    if (settings.status() != QSettings::NoError) {
        file.unreadable = true;
        return file;
    }
    for (const QString& key : keys) {
        if (!known(key)) {
            file.unknown << key;
            continue;
        }
        const QVariant v = settings.value(key);
        if (v.userType() == QMetaType::QString)
            file.values.insert(key, v.toString().trimmed());
        else
            file.notTexts << key;
    }
    return file;
}

class Reader {
public:
    Reader(const QString& programFolder, const QString& systemFile, uid_t uid)
        : system_(load(systemFile)),
          local_(load(
              FileUtil::findNoCase(programFolder, QString::fromLatin1(StationSettings::FileName)))),
          uid_(uid) {}

    // The faults of both files are said first, because the readers below skip spoiled settings
    // without a word.
    StationSettings read() {
        for (const auto* file : {&system_, &local_})
            if (*file)
                sayWhatIsWrong(**file, false);
        readMetrics();
        readEvents();
        readLamp();
        return std::move(out_);
    }

    StationSettings::LampSection readLampOnly() {
        for (const auto* file : {&system_, &local_})
            if (*file)
                sayWhatIsWrong(**file, true);
        readLamp();
        return {out_.lampRule, out_.problems};
    }

private:
    // The file the event command or the metrics folder is taken from: the system's, as soon
    // as it speaks of it. Whoever may write the program folder must not decide what runs under
    // another operator's name, nor where that operator's figures go.
    const IniFile* systemFirst(const char* key) const {
        if (system_ && system_->has(key))
            return &*system_;
        if (local_ && local_->has(key))
            return &*local_;
        return nullptr;
    }
    static const char* keyOf(Feature feature) {
        return feature == Feature::Events ? CommandKey : MetricsFolder;
    }
    // The file a setting that the program folder may override is taken from.
    const IniFile* sourceOf(const char* key) const {
        if (local_ && local_->has(key))
            return &*local_;
        if (system_ && system_->has(key))
            return &*system_;
        return nullptr;
    }
    bool spoiled(Feature feature) const {
        if (feature == Feature::Events || feature == Feature::Metrics) {
            const IniFile* source = systemFirst(keyOf(feature));
            return source && source->spoils(feature);
        }
        return (system_ && system_->spoils(feature)) || (local_ && local_->spoils(feature));
    }
    // The program folder's [events] and [metrics] count for nothing once the system's file
    // names the command or the folder.
    bool overruled(const IniFile& file, Feature feature) const {
        return (feature == Feature::Events || feature == Feature::Metrics) && local_ &&
               &file == &*local_ && system_ && systemFirst(keyOf(feature)) == &*system_;
    }

    // `lampOnly`: only what concerns the lamp's rule.
    void sayWhatIsWrong(const IniFile& file, bool lampOnly) {
        if (file.unreadable) {
            say(file.unreadableWhy.isEmpty()
                    ? QStringLiteral("%1 cannot be read as settings; none of its settings is used")
                          .arg(file.path)
                    : QStringLiteral("%1 cannot be read (%2); none of its settings is used")
                          .arg(file.path, file.unreadableWhy));
            return;
        }
        for (const QString& key : file.unknown) {
            const Feature feature = featureOf(key);
            if (lampOnly && feature != Feature::Lamp)
                continue;
            // A key the lamp's rule does not know changes nothing of it.
            const bool harmless = overruled(file, feature) || feature == Feature::Lamp;
            say(QStringLiteral("%1: %2 is no setting of this program; %3")
                    .arg(file.path, shownKey(key),
                         harmless ? withoutIt(Feature::None) : withoutIt(feature)));
        }
        for (const QString& key : file.notTexts) {
            const Feature feature = featureOf(key);
            if (lampOnly && feature != Feature::Lamp)
                continue;
            say(QStringLiteral("%1: %2 holds a comma: write the value in double quotes; %3")
                    .arg(file.path, shownKey(key),
                         overruled(file, feature) ? withoutIt(Feature::None) : withoutIt(feature)));
        }
        if (lampOnly)
            return;
        if (overruled(file, Feature::Events) && !file.value(CommandKey).isEmpty())
            say(QStringLiteral("%1: [events] command is ignored: %2 names the event command")
                    .arg(file.path, system_->path));
        if (overruled(file, Feature::Metrics) && !file.value(MetricsFolder).isEmpty())
            say(QStringLiteral("%1: [metrics] folder is ignored: %2 names the metrics folder")
                    .arg(file.path, system_->path));
    }

    void readMetrics() {
        const IniFile* source = systemFirst(MetricsFolder);
        if (!source || spoiled(Feature::Metrics) || source->value(MetricsFolder).isEmpty())
            return;
        const QString given = source->value(MetricsFolder);
        const Result<QString> folder =
            metricsFolder(QDir(source->folder()).absoluteFilePath(given));
        if (folder)
            out_.metricsFolder = *folder;
        else
            say(QStringLiteral("%1: [metrics] folder %2 %3; %4")
                    .arg(source->path, given, folder.why(), withoutIt(Feature::Metrics)));
    }

    // Where the figures go: the folder named, when nobody but root and this user can change
    // it or any folder above it; or, in a folder of root's with the sticky bit that everyone
    // may write (the package's /var/lib/tessaline/metrics), this user's own folder in it,
    // made here when it is not there yet. Fails with what is wrong, after "[metrics] folder X".
    Result<QString> metricsFolder(const QString& named) const {
        const QFileInfo info(named);
        if (!info.exists())
            return Failure(QStringLiteral("does not exist"));
        if (!info.isDir())
            return Failure(QStringLiteral("is not a folder"));
        QString folder = named;
        if (TrustedPath::isSharedSticky(named)) {
            folder = QDir(named).absoluteFilePath(SystemNames::folderName(uid_));
            const QByteArray name = QFile::encodeName(folder);
            if (::mkdir(name.constData(), 0755) == 0)
                (void)::chmod(name.constData(), 0755); // readable by node_exporter's collector
            else if (errno != EEXIST)
                return Failure(QStringLiteral("is shared, and this user's folder %1 in it cannot "
                                              "be made: %2")
                                   .arg(folder, SystemNames::error(errno)));
            struct stat st {};
            if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid_)
                return Failure(QStringLiteral("is shared, and %1 in it is not this user's own "
                                              "folder")
                                   .arg(folder));
        }
        const Result<QString> trusted = TrustedPath::checkFolder(folder, uid_);
        if (!trusted)
            return Failure(QStringLiteral("cannot hold figures that others could not change: ") +
                           trusted.why());
        if (::access(QFile::encodeName(*trusted).constData(), W_OK | X_OK) != 0)
            return Failure(QStringLiteral("cannot be written by this user"));
        return *trusted;
    }

    void readEvents() {
        const IniFile* source = systemFirst(CommandKey);
        if (!source || spoiled(Feature::Events) || source->value(CommandKey).isEmpty())
            return;
        const QString command = source->value(CommandKey);
        const auto refuse = [&](const QString& why) {
            out_.commandRefused = true;
            say(QStringLiteral("%1: [events] command %2 is not run: %3")
                    .arg(source->path, command, why));
        };
        if (!QDir::isAbsolutePath(command))
            return refuse(QStringLiteral("it must be given with its whole path"));
        const QFileInfo info(command);
        if (!info.isFile() || ::access(QFile::encodeName(command).constData(), X_OK) != 0)
            return refuse(QStringLiteral("it is not an executable file"));
        // Whoever can change the file that names the command, or the command, decides what
        // runs under this user's name.
        auto namer = TrustedPath::check(source->path, uid_);
        if (namer && (namer->device != source->device || namer->inode != source->inode))
            namer = Failure(QStringLiteral("%1 was replaced while it was read").arg(source->path));
        if (!namer)
            return refuse(namer.why() +
                          QStringLiteral(" (a command may only be named in a file that nobody "
                                         "but root and this user can change, such as %1)")
                              .arg(QString::fromLatin1(StationSettings::SystemFile)));
        const auto file =
            TrustedPath::checkCommand(command, uid_, TrustedPath::commandSearchPath());
        if (!file)
            return refuse(file.why() + QStringLiteral(" (a command must be a file that nobody "
                                                      "but root and this user can change)"));
        out_.eventCommand = file.value();
    }

    // Each value the rule cannot use is said and left at its default: a lamp is always judged,
    // and by a rule whose every figure the station either set or left at its default.
    void readLamp() {
        const auto number = [&](const char* key, double StabilityRule::*figure) {
            const IniFile* source = sourceOf(key);
            // A file that cannot be read, or a value split at a comma, was said already.
            if (!source || source->unreadable || source->notTexts.contains(QLatin1String(key)))
                return;
            const QString text = source->value(key);
            if (text.isEmpty())
                return;
            const std::optional<double> value = NumberText::parseNumber(text);
            StabilityRule changed = out_.lampRule;
            changed.*figure = value.value_or(0.0);
            if (value && changed.usable()) {
                out_.lampRule = changed;
                return;
            }
            say(QStringLiteral("%1: %2=%3 cannot be used (a window from %4 (three passes) to %5 "
                               "minutes, a drift of 0 %/min or more); its default, %6, holds")
                    .arg(source->path, shownKey(QLatin1String(key)), text)
                    .arg(StabilityRule::ShortestWindowMinutes)
                    .arg(StabilityRule::LongestWindowMinutes)
                    .arg(StabilityRule{}.*figure));
        };
        number(WindowMin, &StabilityRule::windowMinutes);
        number(DriftPctPerMin, &StabilityRule::driftPctPerMinute);
    }

    void say(const QString& text) { out_.problems << text; }

    std::optional<IniFile> system_;
    std::optional<IniFile> local_;
    uid_t uid_;
    StationSettings out_;
};

} // namespace

StationSettings StationSettings::read(const QString& programFolder, const QString& systemFile,
                                      uid_t uid) {
    return Reader(programFolder, systemFile, uid).read();
}

// The user id only fills Reader's constructor: the lamp's path checks no file's owner and never
// uses it.
StationSettings::LampSection StationSettings::readLampRule(const QString& programFolder,
                                                           const QString& systemFile) {
    return Reader(programFolder, systemFile, ::geteuid()).readLampOnly();
}
