// Every setting name the code reads or writes has a class in the settings table. The test
// reads the sources: each call of a settings accessor names its setting by a literal, by a
// constant (followed to its definition), through a helper that passes its parameter on
// (followed to the helper's callers), or by a name made at run time, which must be one of
// the routes below and lead to a family or a list of the table.

#include "core/settings/setting_table.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace quillon;

namespace {

const QStringList kAccessors{
    QStringLiteral("getUserStringConfig"),    QStringLiteral("getUserIntConfig"),
    QStringLiteral("getUserBoolConfig"),      QStringLiteral("isConfigExist"),
    QStringLiteral("setUserStringConfig"),    QStringLiteral("setUserIntConfig"),
    QStringLiteral("setUserBoolConfig"),      QStringLiteral("getUserEncStringConfig"),
    QStringLiteral("setUserEncStringConfig"), QStringLiteral("getUserStringListConfig"),
    QStringLiteral("setUserStringListConfig"), QStringLiteral("keepUnreadableValue"),
};

// A name made at run time, at one place of the code: where its names come from.
struct Route {
    QString file;       // relative to src/
    QString expression; // as written, blanks collapsed
    QString family;     // a family of the table, or empty
    QStringList names;  // expressions naming its settings (literals or constants), or empty
    bool judged = false; // names from outside, each judged by the table where it is used
};

// The rule editor's switches and outbound choices, from the tables of its state.
const QStringList kSystemRules{"\"default\"", "\"blockads\"", "\"directcn\"", "\"proxyus\"",
                               "\"proxyuk\"", "\"proxyjp\"", "\"proxyfinal\""};
const QStringList kOutboundCards{"\"tun_tcpleft\"", "\"tun_udp443\"", "\"tun_udp853\"", "\"tun_udpleft\"",
                                 "\"tun_final\""};

const QList<Route> &routes()
{
    static const QList<Route> list{
        {"core/remote/background_service.cpp", "key", {}, {}, true}, // the remote configuration's entries
        {"core/remote/background_service.cpp", "id", "model_enable_flag", {}},
        {"aichat/catalogue/ai_model.cpp", "m.id", "model_enable_flag", {}},
        {"aichat/catalogue/ai_models_editor.cpp", "m.id", "model_enable_flag", {}},
        {"aichat/catalogue/ai_models_editor.cpp", "id", "model_enable_flag", {}},
        {"aichat/ui/chat_tree_state.cpp", "lastNoteKey(notebookId())", "last_note", {}},
        {"netaccel/servers/server_selection_state.cpp", "kLatencyKeyPrefix + id", "server_latency", {}},
        {"widgets/markdown/markdown_content_loader.cpp", "MarkdownContentLoader::cacheVersionKey(fileName)",
         "markdown_cache_version", {}},
        {"widgets/markdown/markdown_content_loader.cpp", "cacheVersionKey(fileName)", "markdown_cache_version", {}},
        {"nettools/rules/rule_editor_state.cpp", "rule.key", {}, kSystemRules},
        {"nettools/rules/rule_editor_page.cpp", "rule.key", {}, kSystemRules},
        {"nettools/rules/rule_editor_app_tun_state.cpp", "card.key", {}, kOutboundCards},
        {"nettools/rules/rule_editor_page_tabs.cpp", "spec.key", {}, kOutboundCards},
        {"sharing/tabs/share_server_controller.cpp", "m_kind.nameKey", {},
         {"\"dlna_device_name\"", "\"webdav_device_name\""}},
        {"sharing/tabs/share_server_controller.cpp", "m_kind.portKey", {},
         {"\"dlna_server_port\"", "\"webdav_server_port\""}},
        {"proxy/catalogue/location_list_cache.cpp", "m_timestampSetting", {},
         {"LocationDataManagerDodezi::kTimestampSetting", "LocationDataManagerPelmar::kTimestampSetting"}},
    };
    return list;
}

// The text with comments blanked (line breaks kept), so that a name in a comment is no use.
QString withoutComments(const QString &in)
{
    QString out = in;
    enum { Code, Line, Block, Text, Char } state = Code;
    for (qsizetype i = 0; i < in.size(); ++i) {
        const QChar c = in.at(i);
        const QChar next = i + 1 < in.size() ? in.at(i + 1) : QChar();
        switch (state) {
        case Code:
            if (c == u'/' && next == u'/') {
                state = Line;
                out[i] = u' ';
            } else if (c == u'/' && next == u'*') {
                state = Block;
                out[i] = u' ';
            } else if (c == u'"') {
                if (i > 0 && in.at(i - 1) == u'R') {
                    const qsizetype open = in.indexOf(u'(', i);
                    const QString end = u')' + in.mid(i + 1, open - i - 1) + u'"';
                    const qsizetype close = in.indexOf(end, open);
                    i = close < 0 ? in.size() : close + end.size() - 1;
                } else {
                    state = Text;
                }
            } else if (c == u'\'' && !(i > 0 && in.at(i - 1).isLetterOrNumber())) {
                state = Char;
            }
            break;
        case Line:
            if (c == u'\n')
                state = Code;
            else
                out[i] = u' ';
            break;
        case Block:
            if (c == u'*' && next == u'/') {
                out[i] = out[i + 1] = u' ';
                ++i;
                state = Code;
            } else if (c != u'\n') {
                out[i] = u' ';
            }
            break;
        case Text:
        case Char:
            if (c == u'\\')
                ++i;
            else if (c == (state == Text ? u'"' : u'\''))
                state = Code;
            break;
        }
    }
    return out;
}

// The arguments of the call whose "(" is just before `from`, blanks collapsed; `end` gets the
// position of its ")".
QStringList arguments(const QString &text, qsizetype from, qsizetype *end = nullptr)
{
    QStringList out;
    int depth = 0;
    qsizetype start = from;
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'"' || c == u'\'') {
            for (++i; i < text.size() && text.at(i) != c; ++i) {
                if (text.at(i) == u'\\')
                    ++i;
            }
        } else if (c == u'(' || c == u'[' || c == u'{') {
            ++depth;
        } else if (c == u')' || c == u']' || c == u'}') {
            if (depth-- == 0) {
                out.append(text.mid(start, i - start).simplified());
                if (end)
                    *end = i;
                return out;
            }
        } else if (c == u',' && depth == 0) {
            out.append(text.mid(start, i - start).simplified());
            start = i + 1;
        }
    }
    return out;
}

qsizetype matchingBrace(const QString &text, qsizetype open)
{
    int depth = 0;
    for (qsizetype i = open; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'"' || c == u'\'') {
            for (++i; i < text.size() && text.at(i) != c; ++i) {
                if (text.at(i) == u'\\')
                    ++i;
            }
        } else if (c == u'{') {
            ++depth;
        } else if (c == u'}' && --depth == 0) {
            return i;
        }
    }
    return text.size();
}

bool isDeclaration(const QString &argument)
{
    static const QRegularExpression re(QStringLiteral(R"(^(const\s+)?[A-Za-z_][\w:<>]*(\s*[&*]+\s*|\s+)[A-Za-z_]\w*(\s*=.*)?$)"));
    return re.match(argument).hasMatch();
}

class NameScan {
public:
    struct Use {
        QString name;
        QString where;
    };
    struct Result {
        QList<Use> uses;
        QStringList unresolved;      // "where: expression"
        QSet<int> routesTaken;       // indexes into routes()
        QStringList routeProblems;
    };

    explicit NameScan(const QString &root)
        : m_root(root)
    {
        QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = QDir(root).relativeFilePath(path);
            // The accessors themselves.
            if (relative == QLatin1String("core/settings/app_setting.cpp"))
                continue;
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                m_files.append({relative, withoutComments(QString::fromUtf8(file.readAll()))});
        }
    }

    Result run() const
    {
        Result result;
        static const QRegularExpression call(QStringLiteral(R"(\b(%1)\s*\()").arg(kAccessors.join(u'|')));
        for (int f = 0; f < m_files.size(); ++f) {
            const QString &text = m_files.at(f).text;
            for (auto it = call.globalMatch(text); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                const QStringList args = arguments(text, m.capturedEnd());
                if (args.isEmpty() || isDeclaration(args.first()))
                    continue;
                resolve(args.first(), f, m.capturedStart(), 0, result);
            }
        }
        return result;
    }

    // The names `expression` stands for, for a route's list (no route applies there).
    QStringList namesOf(const QString &expression) const
    {
        Result result;
        resolve(expression, -1, 0, 0, result);
        QStringList names;
        for (const Use &use : std::as_const(result.uses))
            names.append(use.name);
        return result.unresolved.isEmpty() ? names : QStringList();
    }

private:
    struct File {
        QString path;
        QString text;
    };

    QString where(int f, qsizetype pos) const
    {
        if (f < 0)
            return QStringLiteral("(route)");
        const QString &text = m_files.at(f).text;
        return QStringLiteral("%1:%2").arg(m_files.at(f).path).arg(text.left(pos).count(u'\n') + 1);
    }

    static QString stripped(QString e)
    {
        static const QRegularExpression wrapper(
                QStringLiteral(R"(^(QStringLiteral|QLatin1String|QLatin1StringView|QString::fromLatin1|QString::fromUtf8|QString)\s*\()"));
        for (;;) {
            e = e.trimmed();
            const QRegularExpressionMatch m = wrapper.match(e);
            qsizetype end = -1;
            if (!m.hasMatch())
                return e;
            const QStringList inner = arguments(e, m.capturedEnd(), &end);
            if (inner.size() != 1 || end != e.size() - 1)
                return e;
            e = inner.first();
        }
    }

    void resolve(const QString &raw, int f, qsizetype pos, int depth, Result &out) const
    {
        const QString e = stripped(raw);
        const QString at = where(f, pos);
        if (f >= 0) {
            for (int r = 0; r < routes().size(); ++r) {
                if (routes().at(r).file == m_files.at(f).path && routes().at(r).expression == e) {
                    out.routesTaken.insert(r);
                    return;
                }
            }
        }
        static const QRegularExpression literal(QStringLiteral("^\"((?:[^\"\\\\]|\\\\.)*)\"$"));
        if (const QRegularExpressionMatch m = literal.match(e); m.hasMatch()) {
            out.uses.append({m.captured(1), at});
            return;
        }
        static const QRegularExpression ternary(QStringLiteral(R"(^[^?]+\?([^:]+):([^:].*)$)"));
        if (const QRegularExpressionMatch m = ternary.match(e); m.hasMatch() && depth < 8) {
            resolve(m.captured(1), f, pos, depth + 1, out);
            resolve(m.captured(2), f, pos, depth + 1, out);
            return;
        }
        static const QRegularExpression identifier(QStringLiteral(R"(^[A-Za-z_]\w*(::[A-Za-z_]\w*)*$)"));
        if (!identifier.match(e).hasMatch() || depth >= 8) {
            out.unresolved.append(at + QStringLiteral(": ") + e);
            return;
        }
        if (f >= 0 && !e.contains(QLatin1String("::")) && resolveLocal(e, f, pos, depth, out))
            return;
        const QStringList values = constantValues(e, f);
        if (values.isEmpty()) {
            out.unresolved.append(at + QStringLiteral(": ") + e);
            return;
        }
        for (const QString &value : values)
            out.uses.append({value, at});
    }

    // A parameter of the function around `pos` (the function passes it on: its callers
    // name the setting), a variable of a range-for, or a local variable.
    bool resolveLocal(const QString &name, int f, qsizetype pos, int depth, Result &out) const
    {
        const QString &text = m_files.at(f).text;
        static const QRegularExpression header(QStringLiteral(
                R"(\b([A-Za-z_]\w*)\s*\(([^()]*)\)\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?(?:->\s*[^{;()]+)?\{)"));
        QList<QRegularExpressionMatch> heads;
        for (auto it = header.globalMatch(text.left(pos)); it.hasNext();)
            heads.append(it.next());
        const QRegularExpression binding(QStringLiteral(R"((^|[\s&*])%1$)").arg(QRegularExpression::escape(name)));
        for (qsizetype h = heads.size() - 1; h >= 0; --h) {
            const QRegularExpressionMatch &head = heads.at(h);
            if (matchingBrace(text, head.capturedEnd() - 1) < pos)
                continue; // ended before the call
            const QString function = head.captured(1);
            const QString params = head.captured(2).simplified();
            static const QStringList control{QStringLiteral("if"), QStringLiteral("while"), QStringLiteral("switch"),
                                             QStringLiteral("catch"), QStringLiteral("for")};
            if (function == QLatin1String("for")) {
                const qsizetype colon = params.indexOf(QLatin1String(" : "));
                if (colon > 0 && binding.match(params.left(colon).trimmed()).hasMatch()) {
                    const QStringList names = listValues(params.mid(colon + 3).trimmed(), f);
                    if (names.isEmpty())
                        return false;
                    for (const QString &n : names)
                        out.uses.append({n, where(f, pos)});
                    return true;
                }
                continue;
            }
            if (control.contains(function))
                continue;
            // The function around the call.
            const QStringList list = params.isEmpty() ? QStringList() : arguments(params + u')', 0);
            for (int i = 0; i < list.size(); ++i) {
                if (!binding.match(list.at(i).section(u'=', 0, 0).trimmed()).hasMatch())
                    continue;
                bool any = false;
                const QRegularExpression callOf(QStringLiteral(R"(\b%1\s*\()").arg(function));
                for (int g = 0; g < m_files.size(); ++g) {
                    const QString &other = m_files.at(g).text;
                    if (g != f && !other.contains(function))
                        continue;
                    for (auto it = callOf.globalMatch(other); it.hasNext();) {
                        const QRegularExpressionMatch c = it.next();
                        if (g == f && c.capturedStart() == head.capturedStart(1))
                            continue;
                        const QStringList args = arguments(other, c.capturedEnd());
                        if (args.size() <= i || isDeclaration(args.at(i)))
                            continue;
                        any = true;
                        resolve(args.at(i), g, c.capturedStart(), depth + 1, out);
                    }
                    // Helpers are static or in an unnamed namespace: their callers are in
                    // their file, unless none is.
                    if (g == f && any)
                        break;
                }
                if (!any)
                    out.unresolved.append(where(f, pos) + QStringLiteral(": ") + name + QStringLiteral(" (no caller of ")
                                          + function + u')');
                return true;
            }
            // A local variable of that function.
            const QString body = text.mid(head.capturedEnd(), pos - head.capturedEnd());
            const QRegularExpression local(QStringLiteral(R"(\b%1\s*=\s*([^;]+);)").arg(QRegularExpression::escape(name)));
            QRegularExpressionMatch last;
            for (auto it = local.globalMatch(body); it.hasNext();)
                last = it.next();
            if (last.hasMatch()) {
                resolve(last.captured(1).simplified(), f, head.capturedEnd() + last.capturedStart(), depth + 1, out);
                return true;
            }
            return false;
        }
        return false;
    }

    // The files to look in for the definition of `qualified`: its own, those that declare
    // its qualifier, then all.
    QList<QList<int>> tiers(const QString &qualified, int f) const
    {
        QList<int> own; // the file and its header
        QList<int> declaring;
        QList<int> all;
        const QString qualifier = qualified.section(QLatin1String("::"), -2, -2);
        const QRegularExpression declares(QStringLiteral(R"(\b(class|struct|namespace)\s+%1\b)").arg(qualifier));
        for (int g = 0; g < m_files.size(); ++g) {
            all.append(g);
            if (f >= 0 && (g == f || m_files.at(g).path == m_files.at(f).path.section(u'.', 0, -2) + QStringLiteral(".h")))
                own.append(g);
            if (!qualifier.isEmpty() && declares.match(m_files.at(g).text).hasMatch())
                declaring.append(g);
        }
        return {own, declaring, all};
    }

    QStringList constantValues(const QString &qualified, int f) const
    {
        const QString name = qualified.section(QLatin1String("::"), -1);
        const QRegularExpression definition(QStringLiteral(
                "\\b%1\\s*(?:\\[\\s*\\])?\\s*(?:=|\\{|\\()\\s*(?:QStringLiteral|QLatin1String|QLatin1StringView|QString::fromLatin1)?\\s*\\(?\\s*\"((?:[^\"\\\\]|\\\\.)*)\\\"\\s*\\)?\\s*[;},)]")
                                                .arg(QRegularExpression::escape(name)));
        for (const QList<int> &tier : tiers(qualified, f)) {
            QStringList values;
            for (int g : tier) {
                for (auto it = definition.globalMatch(m_files.at(g).text); it.hasNext();) {
                    const QString value = it.next().captured(1);
                    if (!values.contains(value))
                        values.append(value);
                }
            }
            if (!values.isEmpty())
                return values;
        }
        return {};
    }

    // Every literal of the list constant `qualified`.
    QStringList listValues(const QString &qualified, int f) const
    {
        const QString name = qualified.section(QLatin1String("::"), -1);
        const QRegularExpression definition(QStringLiteral(R"(\b%1\s*(?:=\s*)?\{)").arg(QRegularExpression::escape(name)));
        static const QRegularExpression literal(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\\\""));
        for (const QList<int> &tier : tiers(qualified, f)) {
            for (int g : tier) {
                const QString &text = m_files.at(g).text;
                const QRegularExpressionMatch m = definition.match(text);
                if (!m.hasMatch())
                    continue;
                const QString block = text.mid(m.capturedEnd() - 1, matchingBrace(text, m.capturedEnd() - 1) - m.capturedEnd() + 2);
                QStringList values;
                for (auto it = literal.globalMatch(block); it.hasNext();)
                    values.append(it.next().captured(1));
                return values;
            }
        }
        return {};
    }

    QString m_root;
    QList<File> m_files;
};

// What is wrong with the setting names of the sources under `root`; empty when every name
// has a class. `names` gets every name found.
QStringList problems(const QString &root, QSet<QString> *names = nullptr)
{
    const NameScan scan(root);
    const NameScan::Result result = scan.run();
    QStringList out;
    for (const NameScan::Use &use : result.uses) {
        if (names)
            names->insert(use.name);
        if (!SettingTable::classOf(use.name))
            out.append(QStringLiteral("%1: setting \"%2\" has no class in the settings table").arg(use.where, use.name));
    }
    for (const QString &u : result.unresolved)
        out.append(u + QStringLiteral(": a setting name made at run time; give it a route to a family of the table"));
    for (int r : result.routesTaken) {
        const Route &route = routes().at(r);
        if (!route.family.isEmpty() && !SettingTable::family(route.family))
            out.append(QStringLiteral("%1: no family %2 in the settings table").arg(route.file, route.family));
        for (const QString &expression : route.names) {
            const QStringList routeNames = scan.namesOf(expression);
            if (routeNames.isEmpty())
                out.append(QStringLiteral("%1: %2 names no setting").arg(route.file, expression));
            for (const QString &n : routeNames) {
                if (names)
                    names->insert(n);
                if (!SettingTable::classOf(n))
                    out.append(QStringLiteral("%1: setting \"%2\" has no class in the settings table").arg(route.file, n));
            }
        }
    }
    return out;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestSettingTable : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everySettingTheCodeUsesHasAClass();
    void theTableHoldsOnlyNamesTheCodeUses();
    void aNewSettingWithoutAClassFails_data();
    void aNewSettingWithoutAClassFails();
};

void TestSettingTable::everySettingTheCodeUsesHasAClass()
{
    QSet<QString> names;
    const QStringList found = problems(QStringLiteral(QUILLON_SOURCES), &names);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
    QVERIFY(names.size() > 100); // the scan found the code's settings at all
    const NameScan::Result result = NameScan(QStringLiteral(QUILLON_SOURCES)).run();
    for (int r = 0; r < routes().size(); ++r) {
        QVERIFY2(result.routesTaken.contains(r),
                 qPrintable(QStringLiteral("route %1 %2 is used nowhere").arg(routes().at(r).file, routes().at(r).expression)));
    }
}

void TestSettingTable::theTableHoldsOnlyNamesTheCodeUses()
{
    QSet<QString> names;
    problems(QStringLiteral(QUILLON_SOURCES), &names);
    QSet<QString> seen;
    for (const SettingTable::Entry &entry : SettingTable::entries()) {
        QVERIFY2(!seen.contains(entry.name), qPrintable(entry.name + QStringLiteral(" stands twice")));
        seen.insert(entry.name);
        QVERIFY2(names.contains(entry.name), qPrintable(entry.name + QStringLiteral(" is used by no code")));
    }
    QSet<QString> families;
    for (const Route &route : routes())
        families.insert(route.family);
    for (const SettingTable::Family &family : SettingTable::families())
        QVERIFY2(families.contains(family.id), qPrintable(family.id + QStringLiteral(" is used by no code")));
}

// A scan of a feature's new source: each way of naming a setting the table does not hold is
// reported, and a name the table holds is not.
void TestSettingTable::aNewSettingWithoutAClassFails_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("problem"); // empty: none

    QTest::newRow("a literal") << QByteArray(R"(
bool shown() { return AppSetting::getUserBoolConfig(QStringLiteral("show_new_feature"), true); }
)") << "setting \"show_new_feature\" has no class";
    QTest::newRow("a constant in a header") << QByteArray(R"(
namespace quillon { class NewFeature { static inline const QString kUrlKey = QStringLiteral("new_feature_url"); }; }
QString url() { return AppSetting::getUserStringConfig(NewFeature::kUrlKey, QString()); }
)") << "setting \"new_feature_url\" has no class";
    QTest::newRow("through a helper") << QByteArray(R"(
namespace {
qint64 count(const char *key) { return AppSetting::getUserIntConfig(QString::fromLatin1(key), 0); }
}
void f() { count("kNewCount"); }
)") << "setting \"kNewCount\" has no class";
    QTest::newRow("a choice of two") << QByteArray(R"(
void f(bool a) { AppSetting::setUserIntConfig(a ? QStringLiteral("dark_mode") : QStringLiteral("new_mode"), 1); }
)") << "setting \"new_mode\" has no class";
    QTest::newRow("made at run time") << QByteArray(R"(
void f(const QString &id) { AppSetting::setUserIntConfig(QStringLiteral("new_counter_") + id, 1); }
)") << "a setting name made at run time";
    QTest::newRow("a name with a class") << QByteArray(R"(
bool shown() { return AppSetting::getUserBoolConfig(QStringLiteral("show_markdown_editor"), true); }
// AppSetting::getUserBoolConfig(QStringLiteral("only_in_a_comment"), true)
)") << QString();
}

void TestSettingTable::aNewSettingWithoutAClassFails()
{
    QFETCH(QByteArray, source);
    QFETCH(QString, problem);
    QTemporaryDir root;
    QVERIFY(writeFile(root.filePath(QStringLiteral("newfeature/new_feature.cpp")), source));
    const QStringList found = problems(root.path());
    if (problem.isEmpty()) {
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
    } else {
        QCOMPARE(found.size(), 1);
        QVERIFY2(found.first().contains(problem), qPrintable(found.first()));
        QVERIFY2(found.first().startsWith(QLatin1String("newfeature/new_feature.cpp:")), qPrintable(found.first()));
    }
}

QTEST_GUILESS_MAIN(TestSettingTable)
#include "tst_setting_table.moc"
