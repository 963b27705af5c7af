#!/usr/bin/env bash
# Builds Corvane and runs a demo server in the foreground on 127.0.0.1:2121 with the user
# demo/demo. Ctrl-C stops it. Usage: scripts/demo.sh (as root, or as a user with sudo)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"

demo=$root/build/demo
home=$demo/home
ftp_port=2121
implicit_port=9990
management_port=10100
mkdir -p "$demo/logs" "$home/docs"

# Both programs find every file beside their own executable, so the demo gets a copy of each:
# the desktop manager staged here edits the running demo's files and reloads its accounts.
cp "$root/build/bin/CorvaneServer" "$demo/CorvaneServer"
cp "$root/build/bin/CorvaneServerDesktop" "$demo/CorvaneServerDesktop"

# users.xml sessions act on files as a system account of their own (runas), made here when
# the machine has none, and owning the demo's home. Where that account cannot reach the home
# (a checkout inside a private home directory), the demo acts as the service itself.
runas=corvane
if ! id "$runas" >/dev/null 2>&1; then
  useradd --system --no-create-home --shell /usr/sbin/nologin "$runas"
fi
chown -R "$runas:" "$home"
if ! setpriv --reuid="$runas" --regid="$runas" --clear-groups test -w "$home" 2>/dev/null; then
  echo "Note: the account $runas cannot reach $home; the demo acts as the service itself."
  runas=
fi
# The demo's password is stored as a yescrypt hash, as the desktop stores new passwords.
demo_hash=$(printf 'demo\n' | "$demo/CorvaneServer" /hash)

# Every recommended setting (written from the configuration table), except that TLS is offered
# but not required, so that plain curl works (an internet-facing server sets requiretls to 1), and
# that implicit FTPS takes a port an ordinary user may open instead of 990. The health check
# watches the storage of the demo's home, from a directory beside it.
mkdir -p "$demo/health"
"$root/build/bin/corvane-gc-xml" "$demo/gc.xml" "$demo" \
  "FTP/port=$ftp_port" "FTP/implicitport=$implicit_port" FTP/requiretls=0 "FTP/runas=$runas" \
  "FTP/healthpath=$demo/health" \
  FTP/IP=127.0.0.1 \
  "Management/port=$management_port" 'Management/password=62#%8152@7&&' Management/IP=127.0.0.1

cat >"$demo/users.xml" <<EOF
<?xml version="1.0"?>
<users>
  <user>
    <username>demo</username>
    <password>$demo_hash</password>
    <homedir>$home</homedir>
    <status>1</status>
    <bandwidth>0</bandwidth>
  </user>
</users>
EOF

printf 'POLICY ACCEPT\r\n' >"$demo/rules.txt"

if [[ ! -f "$demo/default.cer" || ! -f "$demo/default.key" ]]; then
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 365 -subj /CN=localhost \
    -keyout "$demo/default.key" -out "$demo/default.cer" 2>/dev/null
  chmod 600 "$demo/default.key"
fi

printf 'Welcome to the Corvane demo.\n' >"$home/readme.txt"
printf 'Hello from Corvane.\n' >"$home/hello.txt"
printf 'Files in this folder are served from %s.\n' "$home/docs" >"$home/docs/guide.txt"
head -c 1048576 /dev/zero >"$home/one-megabyte.bin"
[[ -n "$runas" ]] && chown -R "$runas:" "$home"

cat <<EOF

Corvane demo: FTP on 127.0.0.1:$ftp_port, implicit FTPS on 127.0.0.1:$implicit_port,
user "demo", password "demo".
Files: $home
Log:   $demo/logs/main.log (transfers: $demo/logs/xferlog)

Try it from another terminal:
  curl ftp://demo:demo@127.0.0.1:$ftp_port/
  curl ftp://demo:demo@127.0.0.1:$ftp_port/readme.txt
  curl ftp://demo:demo@127.0.0.1:$ftp_port/docs/
  curl -T somefile.txt ftp://demo:demo@127.0.0.1:$ftp_port/
  lftp -u demo,demo -p $ftp_port -e 'set ftp:ssl-allow no; ls; bye' 127.0.0.1

FTPS (explicit TLS; -k and verify-certificate off accept the self-signed demo certificate):
  curl --ssl-reqd -k ftp://demo:demo@127.0.0.1:$ftp_port/readme.txt
  curl --ssl-reqd -k -T somefile.txt ftp://demo:demo@127.0.0.1:$ftp_port/
  lftp -u demo,demo -p $ftp_port -e 'set ftp:ssl-force true; set ftp:ssl-protect-data true; set ssl:verify-certificate no; ls; bye' 127.0.0.1

Implicit FTPS (TLS from the first byte, as devices that speak only ftps:// use it):
  curl -k ftps://demo:demo@127.0.0.1:$implicit_port/readme.txt
  lftp -u demo,demo -e 'set ssl:verify-certificate no; ls; bye' ftps://127.0.0.1:$implicit_port

A renewed certificate: replace $demo/default.cer and default.key, then
  kill -HUP $$      # the server's process: new connections get it, open sessions go on

Login defence is on: a wrong password waits 1 s, and 10 of them within 10 minutes ban
127.0.0.1 for 15 minutes (restart the demo to lift a ban).
Metrics and health:
  curl http://127.0.0.1:9721/metrics
  curl http://127.0.0.1:9721/health
Ctrl-C (or SIGTERM) drains: running transfers have 60 s to finish, idle sessions get 421.
Management port: 127.0.0.1:$management_port (password in $demo/gc.xml).
Desktop manager for this demo (from a graphical session): $demo/CorvaneServerDesktop
Press Ctrl-C to stop the server.

EOF
cd "$demo"
exec "$demo/CorvaneServer"
