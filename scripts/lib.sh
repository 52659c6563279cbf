# Shared shell functions for scripts/setup, scripts/serve and scripts/test.
# Source it from bash; it defines functions and a few constants and runs nothing.

MIVORA_PG_VERSION=15
MIVORA_PACKAGES=(
  cmake g++ pkg-config
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libpq-dev libspdlog-dev libcli11-dev libgtest-dev libsodium-dev
  postgresql-15 postgresql-client-15 tzdata
)

mivora_log() { printf '%s: %s\n' "${MIVORA_LOG_TAG:-setup}" "$*" >&2; }
mivora_die() { mivora_log "error: $*"; exit 1; }

mivora_repo_root() {
  local here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  (cd "$here/.." && pwd)
}

# Runs a command with root rights: directly as root, through sudo otherwise.
mivora_as_root() {
  if [[ $EUID -eq 0 ]]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    mivora_die "'$1' needs root rights, and sudo is not available"
  fi
}

# Runs a command as the database superuser's system account "postgres".
# The working directory is / so that postgres never trips over a directory it cannot read.
mivora_as_postgres() {
  if [[ $(id -un) == postgres ]]; then
    (cd / && "$@")
  elif [[ $EUID -eq 0 ]]; then
    if command -v runuser >/dev/null 2>&1; then
      (cd / && runuser -u postgres -- "$@")
    else
      local cmd
      printf -v cmd '%q ' "$@"
      (cd / && su postgres -s /bin/sh -c "$cmd")
    fi
  elif command -v sudo >/dev/null 2>&1; then
    (cd / && sudo -u postgres -- "$@")
  else
    mivora_die "cannot run '$1' as postgres: neither root nor sudo"
  fi
}

# psql as the superuser over the local socket, stopping at the first error.
mivora_admin_psql() {
  mivora_as_postgres psql -X -q -v ON_ERROR_STOP=1 -p "$DATABASE_PORT" -d postgres "$@"
}

mivora_check_identifier() {
  local what=$1 value=$2
  [[ $value =~ ^[a-z_][a-z0-9_]*$ && ${#value} -le 63 ]] ||
    mivora_die "$what '$value' is not a plain lower-case SQL identifier (^[a-z_][a-z0-9_]*\$, at most 63 characters)"
}

mivora_read_settings() {
  DATABASE_USERNAME=${DATABASE_USERNAME:-mivora}
  DATABASE_NAME=${DATABASE_NAME:-mivoradb_v2}
  DATABASE_PORT=${DATABASE_PORT:-5432}
  DATABASE_HOST=localhost
  mivora_check_identifier DATABASE_USERNAME "$DATABASE_USERNAME"
  mivora_check_identifier DATABASE_NAME "$DATABASE_NAME"
  if ! [[ $DATABASE_PORT =~ ^[0-9]{1,5}$ ]] || ((10#$DATABASE_PORT < 1 || 10#$DATABASE_PORT > 65535)); then
    mivora_die "DATABASE_PORT '$DATABASE_PORT' is not a port number"
  fi
  DATABASE_PORT=$((10#$DATABASE_PORT))
}

mivora_install_packages() {
  local -A installed=()
  local pkg status missing=()
  while read -r pkg status; do
    [[ $status == "install ok installed" ]] && installed[${pkg%%:*}]=1
  done < <(dpkg-query -W -f='${Package} ${Status}\n' "${MIVORA_PACKAGES[@]}" 2>/dev/null || true)
  for pkg in "${MIVORA_PACKAGES[@]}"; do
    [[ -n ${installed[$pkg]:-} ]] || missing+=("$pkg")
  done
  ((${#missing[@]} == 0)) && return 0
  mivora_log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  mivora_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  mivora_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Prints "name status" of the version-15 cluster on $DATABASE_PORT, if there is one.
mivora_find_cluster() {
  local clusters
  clusters=$(pg_lsclusters -h)
  awk -v v="$MIVORA_PG_VERSION" -v p="$DATABASE_PORT" \
    '$1 == v && $3 == p && !done { print $2, $4; done = 1 }' <<<"$clusters"
}

mivora_wait_ready() {
  local i
  for ((i = 0; i < 60; i++)); do
    pg_isready -q -h localhost -p "$DATABASE_PORT" && return 0
    sleep 0.5
  done
  mivora_die "PostgreSQL on localhost:$DATABASE_PORT did not accept connections within 30 s (see /var/log/postgresql/)"
}

mivora_ensure_server() {
  local found name status other clusters
  found=$(mivora_find_cluster)
  if [[ -z $found ]]; then
    clusters=$(pg_lsclusters -h)
    other=$(awk -v p="$DATABASE_PORT" '$3 == p && !done { print $1 "/" $2; done = 1 }' <<<"$clusters")
    [[ -z $other ]] || mivora_die "port $DATABASE_PORT belongs to PostgreSQL cluster $other, not to a version $MIVORA_PG_VERSION cluster; set DATABASE_PORT to another port"
    if awk -v v="$MIVORA_PG_VERSION" '$1 == v && $2 == "mivora" { f = 1 } END { exit !f }' <<<"$clusters"; then
      mivora_die "cluster $MIVORA_PG_VERSION/mivora exists on another port than $DATABASE_PORT; set DATABASE_PORT to its port"
    fi
    mivora_log "creating PostgreSQL cluster $MIVORA_PG_VERSION/mivora on port $DATABASE_PORT"
    mivora_as_root pg_createcluster "$MIVORA_PG_VERSION" mivora -p "$DATABASE_PORT" --locale=C.UTF-8 --start >/dev/null
  else
    read -r name status <<<"$found"
    if [[ $status != online* ]]; then
      mivora_log "starting PostgreSQL cluster $MIVORA_PG_VERSION/$name on port $DATABASE_PORT"
      # Someone else may start it at the same moment; only a cluster that stays down is an error.
      mivora_as_root pg_ctlcluster "$MIVORA_PG_VERSION" "$name" start ||
        [[ $(mivora_find_cluster) == "$name online"* ]] ||
        mivora_die "could not start cluster $MIVORA_PG_VERSION/$name"
    fi
  fi
  mivora_wait_ready
}

# Reads the role's password from the state file, creating the file on first use.
mivora_load_password() {
  local dir=${MIVORA_STATE_DIR:-$HOME/.local/state/mivora}
  local file=$dir/db-password
  if [[ ! -d $dir ]]; then
    mkdir -p "$dir"
    chmod 700 "$dir"
  fi
  if [[ ! -s $file ]]; then
    local tmp
    tmp=$(umask 077 && mktemp "$dir/.db-password.XXXXXX")
    head -c 24 /dev/urandom | od -An -v -tx1 | tr -d ' \n' >"$tmp"
    mv -f "$tmp" "$file"
    mivora_log "generated a new database password in $file"
  fi
  chmod 600 "$file"
  IFS= read -r DATABASE_PASSWORD <"$file" || true
  [[ -n $DATABASE_PASSWORD ]] || mivora_die "$file holds no password on its first line"
  [[ $DATABASE_PASSWORD != *[[:cntrl:]]* ]] || mivora_die "$file holds control characters"
}

# Creates or updates the role and the database. Identifiers reach SQL only through
# psql's quoted variables (:"name", :'value', format('%I')). The password travels on
# psql's stdin (printf is a shell builtin), never on a command line.
mivora_ensure_role_and_database() {
  local pw=$DATABASE_PASSWORD
  pw=${pw//\\/\\\\}
  pw=${pw//\'/\'\'}
  {
    printf "%s'%s'\n" '\set pw ' "$pw"
    cat <<'SQL'
SELECT format('CREATE ROLE %I LOGIN CREATEDB', :'role')
 WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = :'role') \gexec
ALTER ROLE :"role" LOGIN CREATEDB PASSWORD :'pw';
\unset pw
SELECT format('CREATE DATABASE %I OWNER %I TEMPLATE template0 ENCODING %L LOCALE %L',
              :'db', :'role', 'UTF8', 'C.UTF-8')
 WHERE NOT EXISTS (SELECT 1 FROM pg_database WHERE datname = :'db') \gexec
SELECT format('ALTER DATABASE %I OWNER TO %I', :'db', :'role')
  FROM pg_database d JOIN pg_roles r ON r.oid = d.datdba
 WHERE d.datname = :'db' AND r.rolname <> :'role' \gexec
SQL
  } | mivora_admin_psql -v role="$DATABASE_USERNAME" -v db="$DATABASE_NAME" >/dev/null
}

# Drops the databases that earlier test runs left behind.
mivora_drop_test_databases() {
  mivora_admin_psql >/dev/null <<'SQL'
SELECT format('DROP DATABASE %I WITH (FORCE)', datname)
  FROM pg_database WHERE datname LIKE 'mivora\_test\_%' \gexec
SQL
}

mivora_setup() {
  mivora_read_settings
  mivora_install_packages
  mivora_ensure_server
  mivora_load_password
  mivora_ensure_role_and_database
  export DATABASE_USERNAME DATABASE_PASSWORD DATABASE_HOST DATABASE_PORT DATABASE_NAME
}

# Builds into build/, or into the directory given (relative to the repository)
# with the further CMake arguments given.
mivora_build() {
  local root dir
  root=$(mivora_repo_root)
  dir=${1:-build}
  (( $# )) && shift
  cmake -S "$root" -B "$root/$dir" -DCMAKE_BUILD_TYPE=Release "$@"
  cmake --build "$root/$dir" -j"$(nproc)"
}
