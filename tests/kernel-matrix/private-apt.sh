# Sourced by scripts/kernel-matrix: an apt set-up of our own under the cache
# directory (sources, lists, cache, empty dpkg status), so the machine's apt
# configuration and state are never touched.

# The Debian server the machine itself uses.
debian_mirror() {
  local uri
  uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^https?:\/\//) { print $i; break } }' |
        grep -E '/debian/?$' | head -n1 || true)
  if [ -z "$uri" ]; then
    uri=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
          awk '/^URIs:/ { for (i = 2; i <= NF; i++) print $i }' | grep -E '/debian/?$' | head -n1 || true)
  fi
  [ -n "$uri" ] || { echo "kernel-matrix: no Debian archive in the machine's apt sources" >&2; return 1; }
  echo "${uri%/}"
}

# setup_private_apt <dir>: writes the configuration and exports APT_CONFIG.
setup_private_apt() {
  local dir=$1 mirror keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  mirror=$(debian_mirror)
  mkdir -p "$dir/state/lists/partial" "$dir/cache/archives/partial" "$dir/sources.list.d" "$dir/preferences.d"
  : > "$dir/state/status"
  : > "$dir/preferences"
  {
    for suite in bookworm bookworm-backports trixie trixie-backports; do
      echo "deb [signed-by=$keyring] $mirror $suite main"
    done
  } > "$dir/sources.list"
  cat > "$dir/apt.conf" <<CONF
Dir::State "$dir/state";
Dir::State::Lists "$dir/state/lists";
Dir::State::status "$dir/state/status";
Dir::Cache "$dir/cache";
Dir::Etc::SourceList "$dir/sources.list";
Dir::Etc::SourceParts "$dir/sources.list.d";
Dir::Etc::Preferences "$dir/preferences";
Dir::Etc::PreferencesParts "$dir/preferences.d";
APT::Architecture "amd64";
APT::Architectures { "amd64"; };
APT::Sandbox::User "root";
Acquire::Languages "none";
CONF
  export APT_CONFIG="$dir/apt.conf"
}
