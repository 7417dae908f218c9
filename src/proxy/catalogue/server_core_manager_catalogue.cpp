#include "proxy/catalogue/server_core_manager_catalogue.h"

#include "core/appearance/translation_controller.h"
#include "core/remote/maker_hosts.h"
#include "core/settings/app_setting.h"
#include "proxy/catalogue/dynamic_residential_manager.h"
#include "proxy/catalogue/kivora_manager.h"
#include "proxy/catalogue/relay_record_builder.h"
#include "proxy/catalogue/remote_value_log.h"
#include "proxy/catalogue/user_number.h"

#include <QDebug>
#include <QRandomGenerator>

namespace quillon {

namespace {

// Built-in catalogues, used while the remote configuration has not delivered its own. The
// host labels and host names are this product's own naming of its servers.

// id,suf,num,nameen,Chinese name,vip,notcp,flag,type,kcptun,shake,port
const QString kDefaultStandard = QStringLiteral(
    "16,tws16-,2,Taiwan of China 01 Back,中国台湾(超速协议01),0,1,1,2,0,0,8888;"
    "24,tws24-,1,Taiwan of China 02 Back,中国台湾(超速协议02),1,1,1,2,0,0,8888;"
    "1,tws1-,2,Taiwan of China 01,中国台湾 01,0,1,1,4,0,0,443;"
    "2,uss2-,2,USA 01,米国 01,0,1,2,4,0,0,443;"
    "3,des3-,1,Germany,德国,0,1,11,4,0,0,443;"
    "4,nls4-,1,Netherlands,荷兰,0,1,12,4,0,0,443;"
    "5,cas5-,1,Canada,加拿大,0,1,18,4,0,0,443;"
    "6,sgs6-,2,Singapore,新加坡,0,1,10,4,0,0,443;"
    "7,tws7-,1,Taiwan of China 02,中国台湾 02,1,1,1,4,0,0,443;"
    "8,uss8-,1,USA 02,米国 02,1,1,2,4,0,0,443;"
    "9,hks9-,1,Hong Kong Of China 01,中国香港 01,1,1,1,4,0,0,443;"
    "10,uks10-,1,United Kingdom 01,英国 01,1,1,3,4,0,0,443;"
    "11,aus11-,1,Australia,澳大利亚,1,1,20,4,0,0,443;"
    "12,tws12-,1,Taiwan of China 03,中国台湾 03,2,1,1,4,0,0,443;"
    "13,uss13-,2,USA 03,米国 03,2,1,2,4,0,0,443;"
    "14,jps14-,2,Japan 01,日本 01,2,1,4,4,0,0,443;"
    "15,hks15-,4,Hong Kong Of China 03,中国香港 03,2,1,5,4,0,0,443;"
    "17,uks17-,1,United Kingdom 03,英国 03,2,1,3,4,0,0,443;"
    "18,hks18-,2,Hong Kong Of China 02,中国香港 02,0,1,5,4,0,0,443;"
    "19,jps19-,1,Japan 02,日本 02,0,1,4,4,0,0,443;"
    "20,mys20-,1,Malaysia,马来西亚,2,1,23,4,0,0,443;"
    "21,ins21-,1,India,印度,2,1,22,4,0,0,443;"
    "22,tws22-,1,Taiwan of China,中国台湾,2,1,1,4,0,0,443;"
    "23,brs23-,1,Brazil,巴西,1,1,0,4,0,0,443;"
    "25,frs25-,1,France,法国,1,1,9,4,0,0,443;"
    "26,us-cdn.vantrelcdn.net,1,USA CDN,米国 CDN,2,1,2,4,0,0,443");

// id,suf,num,nameen,Chinese name,relayIndex,relayHost,base port,port count,user,pass,flag,sort
const QString kDefaultIpv6Only = QStringLiteral(
    "10001,relay,1,United States,美国,13,v6-us.relay.vantrel.net,10190#10171,5#4,u,p,us,1;"
    "10002,relay,1,Japan,日本,13,v6-jp.relay.vantrel.net,11331,9,u,p,jp,1;"
    "10003,relay,1,United Kingdom,英国,13,v6-gb.relay.vantrel.net,13018,10,u,p,gb,1;"
    "10004,relay,1,France,法国,13,v6-fr.relay.vantrel.net,12769,10,u,p,fr,1;"
    "10005,relay,1,Singapore,新加坡,11,v6-sg.relay.vantrel.net,10112#10128,8#2,u,p,sg,1");

QString staticRecord(const char *id, const char *nameEn, const QString &nameCn, const char *flag, const char *users)
{
    return QStringLiteral("%1,relay,1,%2,%3,1,static.relay.vantrel.net,80,1,%4,p,%5,1")
        .arg(QLatin1String(id), QLatin1String(nameEn), nameCn, QLatin1String(users), QLatin1String(flag));
}

QString defaultStaticResidential()
{
    QStringList users;
    for (int u = 76; u <= 95; ++u)
        users.append(QString::number(u));
    const QStringList records = {
        QStringLiteral("21001,relay,1,Taiwin of China,中国台湾,12,static-tw.relay.vantrel.net,59101,1,u,p,cn,1"),
        staticRecord("20001", "Hong Kong China", QStringLiteral("中国 香港"), "hk", users.join(QLatin1Char('#')).toLatin1()),
        QStringLiteral("21002,relay,1,Korea,韩国,12,static-kr.relay.vantrel.net,59101,1,u,p,kr,1"),
        staticRecord("20002", "Tokyo Japan", QStringLiteral("日本 东京"), "jp",
                     "16#19#47#48#49#50#51#52#53#54#55#56#57#58#59#60#61#62#63#64"),
        staticRecord("20003", "New York USA", QStringLiteral("米国 纽约"), "us", "26#74"),
        staticRecord("20004", "Washington USA", QStringLiteral("米国 华盛顿"), "us", "23#24#27"),
        staticRecord("20005", "Sacramento USA", QStringLiteral("米国 萨克拉门托"), "us", "71#72#73"),
        staticRecord("20006", "El Segundo USA", QStringLiteral("米国 埃尔塞贡多"), "us", "3"),
        staticRecord("20007", "Ashburn USA", QStringLiteral("米国 阿什本"), "us", "5#10"),
        staticRecord("20008", "Dallas USA", QStringLiteral("米国 达拉斯"), "us", "8#35"),
        staticRecord("20009", "Boston USA", QStringLiteral("米国 波士顿"), "us", "21#22"),
        staticRecord("20010", "Parker USA", QStringLiteral("米国 帕克"), "us", "25"),
        staticRecord("20011", "Needham USA", QStringLiteral("米国 尼达姆"), "us", "28"),
        staticRecord("20012", "Las Vegas USA", QStringLiteral("米国 拉斯维加斯"), "us", "29"),
        staticRecord("20013", "Littleton USA", QStringLiteral("米国 利特尔顿"), "us", "30"),
        staticRecord("20014", "Cheyenne USA", QStringLiteral("米国 夏延"), "us", "39#40"),
        staticRecord("20015", "Verona USA", QStringLiteral("米国 韦罗纳"), "us", "11"),
        staticRecord("20016", "Reno USA", QStringLiteral("米国 里诺"), "us", "45"),
        staticRecord("20017", "Los Angeles USA", QStringLiteral("米国 洛杉矶"), "us", "75"),
        staticRecord("20018", "Sydney Australia", QStringLiteral("澳大利亚 悉尼"), "au", "4#66#67#68#69"),
        staticRecord("20019", "Toronto Canada", QStringLiteral("加拿大 多伦多"), "ca", "42#43#44"),
        staticRecord("20020", "Milan Italy", QStringLiteral("意大利 米兰"), "it", "1#12#13"),
        staticRecord("20021", "Brussels Belgium", QStringLiteral("比利时 布鲁塞尔"), "be", "2#41"),
        staticRecord("20022", "Paris France", QStringLiteral("法国 巴黎"), "fr", "6#7#33#34#70"),
        staticRecord("20023", "London United Kingdom", QStringLiteral("英国 伦敦"), "gb", "9#36#37#96#97"),
        staticRecord("20024", "Frankfurt Am Main Germany", QStringLiteral("德国 法兰克福"), "de", "14#20#31#32#38"),
        staticRecord("20025", "Stockholm Sweden", QStringLiteral("瑞典 斯德哥尔摩"), "se", "15#65"),
        staticRecord("20026", "Bucharest Romania", QStringLiteral("罗马尼亚 布加勒斯特"), "ro", "17"),
        staticRecord("20027", "Warsaw Poland", QStringLiteral("波兰 华沙"), "pl", "18#46"),
        staticRecord("20028", "Hounslow United Kingdom", QStringLiteral("英国 豪恩斯洛"), "gb", "98"),
        staticRecord("20029", "Vienna Austria", QStringLiteral("奥地利 维也纳"), "at", "99#100"),
    };
    return records.join(QLatin1Char(';'));
}

const QString kDefaultDynamicResidential = QStringLiteral(
    "100001,relay,1,China Taipei,中国台湾台北1,6,pool1.res.vantrel.net,80,1,"
    "-rotation-0-country-TW-city-Taipei-session-%s,p,tw,1;"
    "100002,relay,1,China Taipei,中国台湾台北2,6,pool1.res.vantrel.net,80,1,"
    "-rotation-0-country-TW-city-Taipei-session-%s,p,tw,1;"
    "100003,relay,1,China Hong Kong,中国香港1,6,pool1.res.vantrel.net,80,1,-rotation-0-country-HK-session-%s,p,hk,1;"
    "100004,relay,1,China Hong Kong,中国香港2,6,pool1.res.vantrel.net,80,1,-rotation-0-country-HK-session-%s,p,hk,1;"
    "100005,relay,1,China Macau,中国澳门,6,pool1.res.vantrel.net,80,1,-rotation-0-country-MO-session-%s,p,hk,1;"
    "100006,relay,1,San Jose,美国圣何塞,6,pool1.res.vantrel.net,80,1,"
    "-rotation-0-country-US-city-San_Jose-session-%s,p,us,1;"
    "100007,relay,1,San Francisco,美国旧金山,6,pool1.res.vantrel.net,80,1,"
    "-rotation-0-country-US-city-San_Francisco-session-%s,p,us,1;"
    "100008,relay,1,United States LosAngeles,美国洛杉矶,6,pool1.res.vantrel.net,80,1,"
    "-rotation-0-country-US-city-Los_Angeles-session-%s,p,us,1;"
    "100009,relay,1,United States random,美国随机,6,pool1.res.vantrel.net,80,1,"
    "-rotation-0-country-US-city-Los_Angeles-session-%s,p,us,1;"
    "100010,relay,1,Global random,全球随机1,2,pool2.res.vantrel.net,80,200000,%d,p,un,1;"
    "100011,relay,1,Global random 2,全球随机 2,6,pool1.res.vantrel.net,80,1,-rotation-0-session-%s,p,un,1");

const QString kDefaultServerDomains = maker_hosts::kDefaultServerDomains;
const QString kDefaultAuthApiBaseUrls = maker_hosts::kDefaultAuthApiBaseUrls;

const QString kUsedDomainKey = QStringLiteral("usedDomain");

bool settingExists(const QString &key)
{
    try {
        return AppSetting::isConfigExist(key);
    } catch (const std::exception &e) {
        qWarning().noquote() << "Cannot read setting" << key + QLatin1Char(':') << QString::fromUtf8(e.what());
        return false;
    }
}

// The server domains; an empty setting cannot name a host, so it falls back to the built-in
// domains.
QStringList serverDomains()
{
    const QString text = AppSetting::getUserStringConfig(QStringLiteral("srvdomains"), kDefaultServerDomains);
    if (text.trimmed().isEmpty()) {
        remote_value_log::warnOnce(QStringLiteral("Setting srvdomains is empty; using the built-in server domains"));
        return kDefaultServerDomains.split(QLatin1Char(';'));
    }
    return text.split(QLatin1Char(';'));
}

QString domainFor(const QString &suf, const QString &num, qint64 h)
{
    if (suf.contains(QLatin1Char('.')))
        return suf;
    qint64 n = RelayRecordBuilder::parseDecimal(num).value_or(1);
    if (n < 1) {
        remote_value_log::warnOnce(QStringLiteral("Instance count %1 of %2 is below 1; using instance 01")
                                       .arg(remote_value_log::excerpt(num), remote_value_log::excerpt(suf)));
        n = 1;
    }
    const QString label = suf + QStringLiteral("%1").arg(h % n + 1, 2, 10, QLatin1Char('0'));
    QString domain;
    if (settingExists(kUsedDomainKey)) {
        domain = AppSetting::getUserStringConfig(kUsedDomainKey, QString());
    } else {
        const QStringList domains = serverDomains();
        domain = domains.at(qsizetype(h % domains.size()));
    }
    return label + QLatin1Char('.') + domain;
}

QList<ServerEntry> standardWithVip(const QString &vip)
{
    QList<ServerEntry> out;
    const QList<ServerEntry> all = ServerCoreManager::getAllServersList();
    for (const ServerEntry &e : all) {
        if (e.text(QStringLiteral("vip")) == vip)
            out.append(e);
    }
    return out;
}

// The relay records of one catalogue setting, sorted by "sort" (stable).
QCoro::Task<QList<ServerEntry>> relayCatalogue(QString key, QString defaultText)
{
    QList<ServerEntry> out;
    const QString text = AppSetting::getUserStringConfig(key, defaultText);
    if (text.isEmpty())
        co_return out;
    const bool chinese = ServerCoreManager::isChineseUser();
    const qint64 h = co_await UserNumber::forCatalogue();
    const QStringList records = text.split(QLatin1Char(';'));
    for (const QString &record : records) {
        const QStringList f = record.split(QLatin1Char(','));
        if (f.size() < 13) {
            if (!record.trimmed().isEmpty())
                remote_value_log::warnOnce(QStringLiteral("Setting %1: record skipped (fewer than 13 fields): %2")
                                               .arg(key, remote_value_log::excerpt(record)));
            continue;
        }
        RelayRecordBuilder::Fields fields;
        fields.id = f.at(0);
        fields.suf = f.at(1);
        fields.num = f.at(2);
        fields.nameEn = f.at(3);
        fields.nameLocal = f.at(4);
        fields.relayIndex = f.at(5);
        fields.relayHost = f.at(6);
        fields.basePort = f.at(7);
        fields.portCount = f.at(8);
        fields.userTemplate = f.at(9);
        fields.relayPass = f.at(10);
        fields.flag = f.at(11);
        fields.sort = f.at(12);
        const bool rotating = AppSetting::getUserBoolConfig(QStringLiteral("res_rotating_port"), false);
        QString problem;
        auto entry = RelayRecordBuilder::build(fields, h, chinese, rotating, &problem);
        if (!entry) {
            remote_value_log::warnOnce(QStringLiteral("Setting %1: server %2 skipped: %3")
                                           .arg(key, remote_value_log::excerpt(fields.id), problem));
            continue;
        }
        out.append(*entry);
    }
    if (out.isEmpty())
        remote_value_log::warnOnce(QStringLiteral("Setting %1 holds no usable server record").arg(key));
    std::stable_sort(out.begin(), out.end(), [](const ServerEntry &a, const ServerEntry &b) {
        return a.integer(QStringLiteral("sort")).value_or(0) < b.integer(QStringLiteral("sort")).value_or(0);
    });
    co_return out;
}

QCoro::Task<QList<ServerEntry>> listOfKind(ServerCoreManager::ServerKind kind)
{
    using Kind = ServerCoreManager::ServerKind;
    switch (kind) {
    case Kind::UserRelay:
        co_return ServerCoreManager::getKivoraServers();
    case Kind::DynamicResidential:
        co_return co_await ServerCoreManager::getDynamicResidentialServers();
    case Kind::StaticResidential:
        co_return co_await ServerCoreManager::getStaticResidentialServers();
    case Kind::Mobile:
        co_return co_await ServerCoreManager::getMobileServers();
    case Kind::Ipv6Only:
        co_return co_await ServerCoreManager::getOnlyIPV6Servers();
    case Kind::Standard:
        break;
    }
    co_return ServerCoreManager::getAllServersList();
}

// The instance count of a relay lookup: one of the pieces of setting "relayServers", chosen
// at random, when the setting has at least 4 characters; pieces below 1 cannot count
// instances and are never chosen. Empty when the record's own count applies.
std::optional<QString> relayInstanceCount()
{
    const QString text = AppSetting::getUserStringConfig(QStringLiteral("relayServers"), QString());
    if (text.size() < 4)
        return std::nullopt;
    QStringList usable;
    const QStringList pieces = text.split(QLatin1Char(';'));
    for (const QString &piece : pieces) {
        const auto n = RelayRecordBuilder::parseDecimal(piece);
        if (n && *n < 1) {
            remote_value_log::warnOnce(QStringLiteral("Setting relayServers: instance count %1 is below 1 and is not used")
                                           .arg(remote_value_log::excerpt(piece)));
            continue;
        }
        usable.append(piece);
    }
    if (usable.isEmpty())
        return std::nullopt;
    return usable.at(QRandomGenerator::global()->bounded(qint64(usable.size())));
}

QList<QPair<QString, QString>> numberedHosts(const QString &key, const QString &defaultText, const QString &labelKey)
{
    QList<QPair<QString, QString>> out;
    const QString label = trKey(labelKey);
    const QStringList items = AppSetting::getUserStringConfig(key, defaultText).split(QLatin1Char(';'));
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString item = items.at(i).trimmed();
        if (item.isEmpty())
            continue;
        const QString text = label + QLatin1Char(' ') + QString::number(i + 1);
        const auto existing = std::find_if(out.begin(), out.end(), [&item](const auto &p) { return p.first == item; });
        if (existing != out.end())
            existing->second = text;
        else
            out.append({item, text});
    }
    return out;
}

} // namespace

ServerCoreManager::ServerKind ServerCoreManager::kindOfId(const QString &id)
{
    const qint64 n = RelayRecordBuilder::parseDecimal(id).value_or(0);
    if (n > 1000000)
        return ServerKind::UserRelay;
    if (n > 100000)
        return ServerKind::DynamicResidential;
    if (n > 20000)
        return ServerKind::StaticResidential;
    if (n > 15000)
        return ServerKind::Mobile;
    if (n > 10000)
        return ServerKind::Ipv6Only;
    return ServerKind::Standard;
}

bool ServerCoreManager::isChineseUser()
{
    return AppSetting::getUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"))
        .contains(QLatin1String("zh_"));
}

QList<ServerEntry> ServerCoreManager::getAllServersList()
{
    QList<ServerEntry> out;
    const bool chinese = isChineseUser();
    const QStringList records =
        AppSetting::getUserStringConfig(QStringLiteral("tavorosrvlists"), kDefaultStandard).split(QLatin1Char(';'));
    for (const QString &record : records) {
        const QStringList f = record.split(QLatin1Char(','));
        if (f.size() < 12) {
            if (!record.trimmed().isEmpty())
                remote_value_log::warnOnce(QStringLiteral("Setting tavorosrvlists: record skipped (fewer than 12 fields): %1")
                                               .arg(remote_value_log::excerpt(record)));
            continue;
        }
        if (const auto num = RelayRecordBuilder::parseDecimal(f.at(2)); num && *num < 1) {
            remote_value_log::warnOnce(
                QStringLiteral("Setting tavorosrvlists: server %1 skipped: instance count %2 is below 1")
                    .arg(remote_value_log::excerpt(f.at(0)), remote_value_log::excerpt(f.at(2))));
            continue;
        }
        ServerEntry e;
        e.setInt(QStringLiteral("relayIndex"), 0);
        e.setText(QStringLiteral("id"), f.at(0));
        e.setText(QStringLiteral("suf"), f.at(1));
        e.setText(QStringLiteral("num"), f.at(2));
        e.setText(QStringLiteral("nameen"), f.at(3));
        e.setText(QStringLiteral("namecn"), chinese ? f.at(4) : f.at(3));
        e.setText(QStringLiteral("vip"), f.at(5));
        e.setText(QStringLiteral("notcp"), f.at(6));
        e.setText(QStringLiteral("flag"), f.at(7));
        e.setText(QStringLiteral("type"), f.at(8));
        e.setText(QStringLiteral("kcptun"), f.at(9));
        e.setText(QStringLiteral("shake"), f.at(10));
        e.setText(QStringLiteral("port"), f.at(11));
        e.setText(QStringLiteral("flagImg"), f.at(1).left(2));
        out.append(e);
    }
    if (out.isEmpty())
        remote_value_log::warnOnce(QStringLiteral("Setting tavorosrvlists holds no usable server record"));
    return out;
}

QList<ServerEntry> ServerCoreManager::getStandardServers()
{
    return standardWithVip(QStringLiteral("0"));
}

QList<ServerEntry> ServerCoreManager::getAdvancedServers()
{
    return standardWithVip(QStringLiteral("1"));
}

QList<ServerEntry> ServerCoreManager::getSuperServers()
{
    return standardWithVip(QStringLiteral("2"));
}

QCoro::Task<QList<ServerEntry>> ServerCoreManager::getOnlyIPV6Servers()
{
    return relayCatalogue(QStringLiteral("ipv6OnlyServers"), kDefaultIpv6Only);
}

QCoro::Task<QList<ServerEntry>> ServerCoreManager::getMobileServers()
{
    return relayCatalogue(QStringLiteral("mobileServers"), QString());
}

QCoro::Task<QList<ServerEntry>> ServerCoreManager::getStaticResidentialServers()
{
    return relayCatalogue(QStringLiteral("staticResidentialServers"), defaultStaticResidential());
}

QCoro::Task<QList<ServerEntry>> ServerCoreManager::getDynamicResidentialServers()
{
    QList<ServerEntry> out = co_await DynamicResidentialManager::getAllForHash();
    out.append(co_await relayCatalogue(QStringLiteral("dynamicResidentialServersmust"), kDefaultDynamicResidential));
    co_return out;
}

QList<ServerEntry> ServerCoreManager::getKivoraServers()
{
    return KivoraManager::getAllForHash();
}

QCoro::Task<std::optional<ServerEntry>> ServerCoreManager::getServerById(const QString &idRef)
{
    const QString id = idRef; // the caller's text may be gone once this task first waits
    const ServerKind kind = kindOfId(id);
    const QList<ServerEntry> list = co_await listOfKind(kind);
    std::optional<ServerEntry> found;
    for (const ServerEntry &e : list) {
        if (e.text(QStringLiteral("id")) == id) {
            found = e;
            break;
        }
    }
    if (!found && !list.isEmpty())
        found = list.first();
    if (!found && kind != ServerKind::Standard) {
        const QList<ServerEntry> standard = getAllServersList();
        if (!standard.isEmpty())
            found = standard.first();
    }
    if (!found) {
        qWarning().noquote() << "No server record for id" << id << "and the standard catalogue is empty";
        co_return std::nullopt;
    }

    const qint64 h = co_await UserNumber::forCatalogue();
    QString num = found->text(QStringLiteral("num"));
    if (kindOfId(found->text(QStringLiteral("id"))) != ServerKind::Standard) {
        if (const auto count = relayInstanceCount())
            num = *count;
    }
    found->setText(QStringLiteral("domain"), domainFor(found->text(QStringLiteral("suf")), num, h));
    co_return found;
}

QCoro::Task<std::optional<ServerEntry>> ServerCoreManager::getCurrentServer()
{
    return getServerById(AppSetting::getUserStringConfig(QStringLiteral("tavoroserver"), QStringLiteral("1")));
}

QCoro::Task<QString> ServerCoreManager::getServerDomain(const QString &suf, const QString &num)
{
    const QString s = suf; // the caller's texts may be gone once this task first waits
    const QString n = num;
    if (s.contains(QLatin1Char('.')))
        co_return s;
    const qint64 h = co_await UserNumber::forCatalogue();
    co_return domainFor(s, n, h);
}

QCoro::Task<QString> ServerCoreManager::getServerDomainWithSrv(const ServerEntry &entry)
{
    return getServerDomain(entry.text(QStringLiteral("suf")), entry.text(QStringLiteral("num")));
}

QCoro::Task<qint64> ServerCoreManager::getUserIntId()
{
    return UserNumber::forCatalogue();
}

QCoro::Task<QString> ServerCoreManager::getServerMainDomain()
{
    if (settingExists(kUsedDomainKey))
        co_return AppSetting::getUserStringConfig(kUsedDomainKey, QString());
    co_return co_await getInitServerMainDomain();
}

QCoro::Task<QString> ServerCoreManager::getInitServerMainDomain()
{
    const qint64 h = co_await UserNumber::forCatalogue();
    const QStringList domains = serverDomains();
    co_return domains.at(qsizetype(h % domains.size()));
}

bool ServerCoreManager::setServerMainDomain(const QString &domain)
{
    return AppSetting::setUserStringConfig(kUsedDomainKey, domain);
}

QList<QPair<QString, QString>> ServerCoreManager::getServerHostList()
{
    return numberedHosts(QStringLiteral("srvdomains"), kDefaultServerDomains,
                         QStringLiteral("network_acceleration.accelerator_settings.server_host_item"));
}

QList<QPair<QString, QString>> ServerCoreManager::getAuthAPIHostList()
{
    return numberedHosts(QStringLiteral("authApiBaseUrlList"), kDefaultAuthApiBaseUrls,
                         QStringLiteral("network_acceleration.accelerator_settings.auth_api_host_item"));
}

} // namespace quillon
