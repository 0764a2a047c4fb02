#include "station/StationSettings.h"

#include "common/FileUtil.h"
#include "common/NumberParse.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cmath>

namespace {

enum class Feature { Metrics, Events, Lamp, None };

constexpr auto MetricsFolder = "metrics/folder";
constexpr auto CommandKey = "events/command";
constexpr auto WindowMin = "lamp/stable_window_min";
constexpr auto DriftPctPerMin = "lamp/stable_drift_pct_per_min";

Feature featureOf(const QString& key) {
    if (key.startsWith(QLatin1String("metrics/")))
        return Feature::Metrics;
    if (key.startsWith(QLatin1String("events/")))
        return Feature::Events;
    if (key.startsWith(QLatin1String("lamp/")))
        return Feature::Lamp;
    return Feature::None;
}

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
    QMap<QString, QString> values;
    QStringList unknown;  // keys the program does not know
    QStringList notTexts; // known keys whose value QSettings split at a comma

    bool has(const char* key) const {
        return unreadable || values.contains(QLatin1String(key)) ||
               notTexts.contains(QLatin1String(key));
    }
    QString value(const char* key) const { return values.value(QLatin1String(key)); }
    // Whether something in this file turns `feature` off.
    bool spoils(Feature feature) const {
        if (unreadable)
            return true;
        for (const QStringList* keys : {&unknown, &notTexts})
            for (const QString& key : *keys)
                if (featureOf(key) == feature)
                    return true;
        return false;
    }
    QString folder() const { return QFileInfo(path).absolutePath(); }
};

std::optional<IniFile> load(const QString& path) {
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    IniFile file;
    file.path = path;
    QSettings settings(path, QSettings::IniFormat);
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
    // The file the event command is taken from: the system's, as soon as it speaks of it.
    const IniFile* commandSource() const {
        if (system_ && system_->has(CommandKey))
            return &*system_;
        if (local_ && local_->has(CommandKey))
            return &*local_;
        return nullptr;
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
        if (feature == Feature::Events) {
            const IniFile* source = commandSource();
            return source && source->spoils(feature);
        }
        return (system_ && system_->spoils(feature)) || (local_ && local_->spoils(feature));
    }
    // The program folder's [events] counts for nothing once the system's file names the
    // command.
    bool overruled(const IniFile& file, Feature feature) const {
        return feature == Feature::Events && local_ && &file == &*local_ && system_ &&
               commandSource() == &*system_;
    }

    // `lampOnly`: only what concerns the lamp's rule.
    void sayWhatIsWrong(const IniFile& file, bool lampOnly) {
        if (file.unreadable) {
            say(QStringLiteral("%1 cannot be read as settings; none of its settings is used")
                    .arg(file.path));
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
    }

    void readMetrics() {
        const IniFile* source = sourceOf(MetricsFolder);
        if (!source || spoiled(Feature::Metrics) || source->value(MetricsFolder).isEmpty())
            return;
        const QString given = source->value(MetricsFolder);
        const QString folder = QDir(source->folder()).absoluteFilePath(given);
        const QFileInfo info(folder);
        QString why;
        if (!info.exists())
            why = QStringLiteral("does not exist");
        else if (!info.isDir())
            why = QStringLiteral("is not a folder");
        else if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
            why = QStringLiteral("cannot be written by this user");
        if (why.isEmpty())
            out_.metricsFolder = QDir::cleanPath(folder);
        else
            say(QStringLiteral("%1: [metrics] folder %2 %3; %4")
                    .arg(source->path, given, why, withoutIt(Feature::Metrics)));
    }

    void readEvents() {
        const IniFile* source = commandSource();
        if (!source || spoiled(Feature::Events) || source->value(CommandKey).isEmpty())
            return;
        const QString command = source->value(CommandKey);
        const auto refuse = [&](const QString& why) {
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
        const auto namer = TrustedPath::check(source->path, uid_);
        if (!namer)
            return refuse(namer.why() +
                          QStringLiteral(" (a command may only be named in a file that nobody "
                                         "but root and this user can change, such as %1)")
                              .arg(QString::fromLatin1(StationSettings::SystemFile)));
        const auto file = TrustedPath::check(command, uid_);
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

StationSettings::LampSection StationSettings::readLampRule(const QString& programFolder,
                                                           const QString& systemFile) {
    return Reader(programFolder, systemFile, ::geteuid()).readLampOnly();
}
