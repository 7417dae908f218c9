#!/usr/bin/env bash
# Rebuilds defdb.zip, the rule databases the HTTP filter starts from: a tiny address table
# and three rule lists in the filter's action-file form. Run it after editing the lists
# below; the archive is committed so that builds need no ZIP tool.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/defdb"

cat > "$work/defdb/geoip.dat" <<'DATA'
# Quillon address table: one network per line, CIDR then ISO country code.
1.0.1.0/24,CN
1.0.2.0/23,CN
36.96.0.0/11,CN
58.14.0.0/15,CN
101.0.0.0/22,AU
103.1.8.0/22,JP
DATA

cat > "$work/defdb/sr_direct_list.module" <<'DATA'
{+forward-rule}
DOMAIN-SUFFIX,cn,DIRECT
DOMAIN-SUFFIX,baidu.com,DIRECT
DOMAIN-SUFFIX,qq.com,DIRECT
DOMAIN-SUFFIX,taobao.com,DIRECT
GEOIP,CN,DIRECT
DATA

cat > "$work/defdb/sr_proxy_list.module" <<'DATA'
{+forward-rule}
DOMAIN-SUFFIX,google.com,PROXY
DOMAIN-SUFFIX,youtube.com,PROXY
DOMAIN-SUFFIX,github.com,PROXY
DOMAIN-SUFFIX,openai.com,PROXY
DATA

cat > "$work/defdb/sr_reject_list.module" <<'DATA'
{+forward-rule}
DOMAIN-SUFFIX,doubleclick.net,REJECT
DOMAIN-SUFFIX,adservice.google.com,REJECT
DOMAIN-MATCH,ads.*,REJECT
DATA

# Fixed times and no extra attributes keep the archive identical from run to run.
find "$work/defdb" -exec touch -t 202601010000 {} +
rm -f "$here/defdb.zip"
(cd "$work" && TZ=UTC zip -q -X -r "$here/defdb.zip" defdb)
echo "wrote $here/defdb.zip"
