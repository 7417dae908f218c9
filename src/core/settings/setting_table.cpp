#include "core/settings/setting_table.h"

#include <QHash>

namespace quillon {

namespace {

using C = SettingClass;

SettingTable::Entry e(const char *name, SettingClass settingClass)
{
    return {QString::fromLatin1(name), settingClass};
}

} // namespace

// Every setting name the code uses, with who may change it. tst_setting_table reads the
// sources and fails on a name that is missing here, so a new setting cannot be added without
// deciding whether the maker's configuration may change it.
const QList<SettingTable::Entry> &SettingTable::entries()
{
    static const QList<Entry> table{
        // --- Remote: what the maker's configuration sets. ---
        // Feature switches.
        e("show_ai_chat", C::Remote),
        e("show_markdown_editor", C::Remote),
        e("show_riroda_server", C::Remote),
        e("show_text_storage", C::Remote),
        e("show_privacy_calculator", C::Remote),
        e("show_file_crusher", C::Remote),
        e("show_web_resource", C::Remote),
        e("show_chatpro_button", C::Remote),
        e("show_kivora5", C::Remote),
        e("showKivoraPromoMax", C::Remote),
        e("enable_event_logging", C::Remote),
        e("hiddchsrv", C::Remote),
        // Versions, alerts, notices and texts.
        e("lastVersion", C::Remote),
        e("lastVersionDesc", C::Remote),
        e("miniVersion", C::Remote),
        e("alertID", C::Remote),
        e("noticeID", C::Remote),
        e("lastNotice", C::Remote),
        e("noticeUrl", C::Remote),
        e("newMarkdown", C::Remote),
        e("web_resource_text_version", C::Remote),
        e("qa_version", C::Remote),
        e("ios_download_version", C::Remote),
        e("kivora_download_version", C::Remote),
        // The configuration check and the model catalogue.
        e("config_check_interval", C::Remote),
        e("modelsVersion", C::Remote),
        e("defaultInitDisableModels", C::Remote),
        e("modelId", C::Remote),
        e("defaultModelId", C::Remote),
        e("maxHistory", C::Remote),
        e("anthropic_max_tokens_cap", C::Remote),
        e("cloudflarePathID", C::Remote),
        // The maker's server lists and what the proxy core is started with.
        e("relayServers", C::Remote),
        e("tavorosrvlists", C::Remote),
        e("kivoraSrvs", C::Remote),
        e("staticResidentialServers", C::Remote),
        e("dynamicResidentialServersmust", C::Remote),
        e("dynamicResidentialPrefix", C::Remote),
        e("dynamicResidentialNum", C::Remote),
        e("ipv6OnlyServers", C::Remote),
        e("mobileServers", C::Remote),
        e("valid_port", C::Remote),
        e("defSDKDomain", C::Remote),
        e("session_token", C::Remote),
        e("extern_rules", C::Remote),
        e("tun_doh_domains", C::Remote),
        e("tun_adblock", C::Remote),
        e("net_mtu", C::Remote),
        e("dns_resolver_cn", C::Remote),
        e("dns_resolver_global", C::Remote),
        e("dns_servers", C::Remote),
        e("dns_servers_fallback", C::Remote),
        // Pages and services the app opens or asks, none of which hears a credential.
        e("homePageUrl", C::Remote),
        e("faqBaseUrl", C::Remote),
        e("chatpro_site_url", C::Remote),
        e("markdown_pro_url", C::Remote),
        e("kivoraWebsiteUrl", C::Remote),
        e("kivoraAppLink", C::Remote),
        e("windows_down_url", C::Remote),
        e("android_down_url", C::Remote),
        e("macos_down_url", C::Remote),
        e("linux_down_url", C::Remote),
        e("iosXrayUrl", C::Remote),
        e("ios_token", C::Remote),
        e("paymentApiBaseUrl", C::Remote),
        e("speedTestUrl", C::Remote),
        e("resCountryListBase", C::Remote),
        e("getipurldefault", C::Remote),
        e("getipurlsimple", C::Remote),
        e("ip_echo_aws_url", C::Remote),
        e("ip_echo_ipinfo_url", C::Remote),
        e("ip_echo_json_url", C::Remote),
        e("ip_echo_plain_url", C::Remote),
        e("ip_echo_trace_url", C::Remote),
        e("ip_lookup_apijson_url", C::Remote),
        e("ip_lookup_geoip_url", C::Remote),
        e("ip_lookup_ipinfo_url", C::Remote),
        e("ip_lookup_thordata_url", C::Remote),

        // --- Remote, https only: exported pages load script from it. ---
        e("markdown_export_cdn_host", C::RemoteHttps),

        // --- Maker https: receives credentials, tokens or keys, or serves the configuration. ---
        e("authApiBaseUrlMain", C::MakerHttps),
        e("defaultConfigBaseUrl", C::MakerHttps),
        e("backupConfigBaseUrl", C::MakerHttps),
        // The legacy account service hears the typed password during a migration.
        e("old_version_app_auth_service_base_url", C::MakerHttps),
        // Where the password-reset and confirmation links of the account's mails lead.
        e("emailVerifyUrl", C::MakerHttps),
        // The web site whose pages the login dialog opens (terms, password reset).
        e("website_base_url", C::MakerHttps),
        // The backend candidates (also the account-API choices) and the AI relays.
        e("authApiBaseUrlList", C::MakerHttpsList),
        e("proxy_urls", C::MakerHttpsList),

        // --- Local only. ---
        // The user's data and secrets.
        e("keyCustomModels", C::LocalOnly),
        e("keyDefaultModels", C::LocalOnly), // written only from the downloaded catalogue
        e("keyCurrentModelsVersion", C::LocalOnly),
        e("last_login_email", C::LocalOnly),
        e("last_login_password", C::LocalOnly),
        e("last_login_token", C::LocalOnly),
        e("dynamicResidentialServers", C::LocalOnly), // the user's allocated servers
        // How local data is read: the stored-value ciphers' key texts.
        e("model_list_key_text", C::LocalOnly),
        e("auth_anon_key_data", C::LocalOnly),
        e("auth_anon_key_phrase", C::LocalOnly),
        // Where the app's own traffic goes, and the list that decides which hosts the maker
        // addresses above may name.
        e("auth_proxy_host", C::LocalOnly),
        e("auth_proxy_port", C::LocalOnly),
        e("srvdomains", C::LocalOnly),
        e("usedDomain", C::LocalOnly),
        e("server_probe_url", C::LocalOnly),
        e("maker_domains", C::LocalOnly),
        e("skipBestAuthCheck", C::LocalOnly),
        e("skipBestServerCheck", C::LocalOnly),
        e("proxyurl_index", C::LocalOnly),
        // What opens the machine to others: the proxy core's listen address and ports, the
        // sharing servers, their names, ports, folders and credentials.
        e("listenHost", C::LocalOnly),
        e("httpPort", C::LocalOnly),
        e("socksPort", C::LocalOnly),
        e("enableSharing", C::LocalOnly),
        e("shareHost", C::LocalOnly),
        e("sharePort", C::LocalOnly),
        e("requireAuth", C::LocalOnly),
        e("shareUser", C::LocalOnly),
        e("sharePass", C::LocalOnly),
        e("http_device_name", C::LocalOnly),
        e("http_server_port", C::LocalOnly),
        e("dlna_device_name", C::LocalOnly),
        e("dlna_server_port", C::LocalOnly),
        e("webdav_device_name", C::LocalOnly),
        e("webdav_server_port", C::LocalOnly),
        e("server_share_folders", C::LocalOnly),
        e("server_selected_folder", C::LocalOnly),
        // The user's routing choices.
        e("proxyMode", C::LocalOnly),
        e("globalModev3", C::LocalOnly),
        e("tavoroserver", C::LocalOnly),
        e("usePac", C::LocalOnly),
        e("canBackRunning", C::LocalOnly),
        e("enable_ipv6", C::LocalOnly),
        e("dns_remote_first", C::LocalOnly),
        e("use_tun_cache", C::LocalOnly),
        e("tun_proxy_two_process", C::LocalOnly),
        e("tun_dns_proxy_detour", C::LocalOnly),
        e("tun_dns_proxy_server", C::LocalOnly),
        e("tun_dns_proxy_type", C::LocalOnly),
        e("tun_dns_local_server", C::LocalOnly),
        e("tun_dns_local_type", C::LocalOnly),
        e("tun_dns_fakeip", C::LocalOnly),
        e("tun_tcpleft", C::LocalOnly),
        e("tun_udp443", C::LocalOnly),
        e("tun_udp853", C::LocalOnly),
        e("tun_udpleft", C::LocalOnly),
        e("tun_final", C::LocalOnly),
        e("tun_proxy_appnamelist", C::LocalOnly),
        e("tun_direct_appnamelist", C::LocalOnly),
        e("tun_reject_appnamelist", C::LocalOnly),
        e("app_rule_mode", C::LocalOnly),
        e("port_rules", C::LocalOnly),
        e("kenablerules", C::LocalOnly),
        e("default", C::LocalOnly),
        e("blockads", C::LocalOnly),
        e("directcn", C::LocalOnly),
        e("proxyus", C::LocalOnly),
        e("proxyuk", C::LocalOnly),
        e("proxyjp", C::LocalOnly),
        e("proxyfinal", C::LocalOnly),
        e("res_rotating_port", C::LocalOnly),
        e("lastPool1Country", C::LocalOnly),
        e("lastDynamicResidentialCountry", C::LocalOnly),
        e("user_plan_id", C::LocalOnly),
        e("location_data_pelmar_plan_id", C::LocalOnly),
        // The user's preferences.
        e("app_language", C::LocalOnly),
        e("dark_mode", C::LocalOnly),
        e("theme_scheme", C::LocalOnly),
        e("start_max_window", C::LocalOnly),
        e("hide_on_tray", C::LocalOnly),
        e("selected_model_id", C::LocalOnly),
        e("last_notebook_id", C::LocalOnly),
        e("notes_order_by", C::LocalOnly),
        e("file_crusher_security_level", C::LocalOnly),
        e("privacy_calculator_count", C::LocalOnly),
        e("txt_row_count", C::LocalOnly),
        e("txt_col_count", C::LocalOnly),
        // This machine's and this account's own state.
        e("device_id", C::LocalOnly),
        e("auth_fallback_device_id", C::LocalOnly),
        e("kUserLogin", C::LocalOnly),
        e("kuserinittime", C::LocalOnly),
        e("logout_record_user_id", C::LocalOnly),
        e("old_version_app_vercode", C::LocalOnly),
        e("currentAlertId", C::LocalOnly),
        e("currentnoticeID", C::LocalOnly),
        e("lastMarqueeNoticeId", C::LocalOnly),
        e("lastMarqueeTimeStart", C::LocalOnly),
        e("firstRun", C::LocalOnly),
        e("firstSelectServer", C::LocalOnly),
        e("showKivoraPromo", C::LocalOnly),
        e("kLastLatencyTest", C::LocalOnly),
        e("location_data_last_update_timestamp", C::LocalOnly),
        e("location_data_pelmar_last_update_timestamp", C::LocalOnly),
    };
    return table;
}

const QList<SettingTable::Family> &SettingTable::families()
{
    static const QList<Family> list{
        // A model's enable flag, named after the model: the user's choice (the catalogue's
        // "defaultInitDisableModels" is how the maker sets first values).
        {QStringLiteral("model_enable_flag"), QString(), SettingClass::LocalOnly},
        // The last measured latency of a server, by server id.
        {QStringLiteral("server_latency"), QStringLiteral("ksrvms"), SettingClass::LocalOnly},
        // The conversation last open in a notebook, by notebook id.
        {QStringLiteral("last_note"), QStringLiteral("last_note_id_"), SettingClass::LocalOnly},
        // The version of a cached Markdown page, by file name.
        {QStringLiteral("markdown_cache_version"), QStringLiteral("markdown_cache_version_"), SettingClass::LocalOnly},
    };
    return list;
}

std::optional<SettingClass> SettingTable::classOf(const QString &name)
{
    static const QHash<QString, SettingClass> byName = [] {
        QHash<QString, SettingClass> map;
        for (const Entry &entry : entries())
            map.insert(entry.name, entry.settingClass);
        return map;
    }();
    const auto it = byName.constFind(name);
    if (it != byName.cend())
        return *it;
    for (const Family &f : families()) {
        if (!f.prefix.isEmpty() && name.startsWith(f.prefix) && name.size() > f.prefix.size())
            return f.settingClass;
    }
    return std::nullopt;
}

const SettingTable::Family *SettingTable::family(const QString &id)
{
    for (const Family &f : families()) {
        if (f.id == id)
            return &f;
    }
    return nullptr;
}

} // namespace quillon
