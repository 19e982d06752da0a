# Shared by scripts/test-db and scripts/demo: a PostgreSQL 15 cluster in a folder of our own,
# run as the postgres system user (the server refuses root).

PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}
PGCLUSTER_SH=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/pgcluster.sh

# Runs a command as the postgres system user from /, whoever we are.
as_postgres() {
    if [ "$(id -un)" = postgres ]; then
        (cd / && "$@")
    elif [ "$(id -u)" -eq 0 ]; then
        (cd / && runuser -u postgres -- "$@")
    else
        (cd / && sudo -u postgres -- "$@")
    fi
}

ensure_postgres_user() {
    id postgres >/dev/null 2>&1 && return 0
    if [ "$(id -u)" -eq 0 ]; then
        useradd --system --home-dir /var/lib/postgresql --shell /bin/bash postgres
    else
        sudo useradd --system --home-dir /var/lib/postgresql --shell /bin/bash postgres
    fi
}

# A port nothing listens on yet, from a range away from the usual services.
pick_free_port() {
    local port
    for _ in $(seq 1 50); do
        port=$((20000 + RANDOM % 20000))
        if ! (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null; then
            echo "$port"
            return 0
        fi
    done
    return 1
}

# pg_cluster_init DATADIR: a new cluster; the superuser postgres may use trust, nobody else.
pg_cluster_init() {
    local datadir=$1
    as_postgres "$PG_BIN/initdb" --pgdata="$datadir" --username=postgres --auth-local=trust \
        --auth-host=scram-sha-256 --encoding=UTF8 --locale=C.UTF-8 --no-sync >/dev/null
    cat >"$datadir/pg_hba.conf" <<HBA
# Only the harness's own superuser may use trust; everybody else logs in with a password.
local   all   postgres                 trust
host    all   postgres   127.0.0.1/32  trust
local   all   all                      scram-sha-256
host    all   all        127.0.0.1/32  scram-sha-256
HBA
    chown postgres: "$datadir/pg_hba.conf"
}

# pg_cluster_start DATADIR PORT SOCKETDIR LOGFILE [SERVER OPTIONS]
pg_cluster_start() {
    local datadir=$1 port=$2 socketdir=$3 logfile=$4 extra=${5:-}
    as_postgres "$PG_BIN/pg_ctl" --pgdata="$datadir" --log="$logfile" --wait --timeout=60 \
        -o "-p $port -k $socketdir -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=300 $extra" \
        start >/dev/null
}

# The test server logs every statement with the application name of its session, so that a test
# reads what a program really sent from the server, not from the program's own log.
# "2026-01-02 10:11:12.345 UTC [4711] <host/1a2b/app/main> LOG:  statement: SELECT 1"
PG_STATEMENT_LOG_OPTIONS="-c log_statement=all -c log_line_prefix='%m [%p] <%a> '"

pg_cluster_stop() {
    local datadir=$1
    [ -f "$datadir/postmaster.pid" ] || return 0
    as_postgres "$PG_BIN/pg_ctl" --pgdata="$datadir" --wait --timeout=60 --mode=fast stop >/dev/null 2>&1 || true
}

# pg_superuser_sql SOCKETDIR PORT DBNAME [psql args...]
pg_superuser_psql() {
    local socketdir=$1 port=$2 db=$3
    shift 3
    as_postgres "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$socketdir" -p "$port" -U postgres -d "$db" "$@"
}

# pg_create_suite_database SOCKETDIR PORT DBNAME PASSWORD SCHEMAFILE: the role "Skyfold" and a
# database it owns holding the suite's schema.
pg_create_suite_database() {
    local socketdir=$1 port=$2 db=$3 password=$4 schema=$5
    local quoted=${password//\'/\'\'}
    pg_superuser_psql "$socketdir" "$port" postgres <<SQL
SET password_encryption = 'scram-sha-256';
DO \$\$BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'Skyfold') THEN
    CREATE ROLE "Skyfold" LOGIN CREATEROLE;
  END IF;
END\$\$;
ALTER ROLE "Skyfold" PASSWORD '$quoted';
GRANT pg_write_server_files TO "Skyfold";
CREATE DATABASE "$db" OWNER "Skyfold" TEMPLATE template0 ENCODING 'UTF8';
SQL
    pg_superuser_psql "$socketdir" "$port" "$db" -c 'CREATE EXTENSION IF NOT EXISTS citext' \
        -c 'SET ROLE "Skyfold"' -f - <"$schema"
}

# pg_cluster_init_password_auth DATADIR: a new cluster where nobody logs in without proof: the
# superuser postgres only as the postgres system user over the local socket (peer), everybody
# else with a password (scram-sha-256), over the socket or TCP on the loopback address.
pg_cluster_init_password_auth() {
    local datadir=$1
    as_postgres "$PG_BIN/initdb" --pgdata="$datadir" --username=postgres --auth-local=peer \
        --auth-host=scram-sha-256 --encoding=UTF8 --locale=C.UTF-8 >/dev/null
    cat >"$datadir/pg_hba.conf" <<HBA
# The superuser only as the postgres system user; everybody else with a password.
local   all   postgres                 peer
local   all   all                      scram-sha-256
host    all   all        127.0.0.1/32  scram-sha-256
host    all   all        ::1/128       scram-sha-256
HBA
    chown postgres: "$datadir/pg_hba.conf"
}

# pg_cluster_set_listen DATADIR PORT SOCKETDIR: the server's own settings, so that a plain
# pg_ctl start brings it up on that port and socket folder, reachable on the loopback only.
pg_cluster_set_listen() {
    local datadir=$1 port=$2 socketdir=$3
    cat >>"$datadir/postgresql.conf" <<CONF

# Set by Mendrake's scripts
port = $port
listen_addresses = '127.0.0.1'
unix_socket_directories = '${socketdir//\'/\'\'}'
password_encryption = 'scram-sha-256'
CONF
}

# make_dedicated_cluster DIR DBNAME PASSWORD SCHEMAFILE: a cluster of the tests' own in DIR
# (data, socket, log) on a free port, holding the suite's database DBNAME, and DIR/service.sh,
# the database service of a test installation (start, stop, status: pg_ctl's LSB codes).
# Prints the port.
make_dedicated_cluster() {
    local dir=${1%/} db=$2 password=$3 schema=$4 port
    chmod 755 "$dir"
    mkdir -p "$dir/data" "$dir/socket" "$dir/log"
    chown postgres: "$dir/data" "$dir/socket" "$dir/log"
    chmod 700 "$dir/data"
    pg_cluster_init "$dir/data"
    for _ in 1 2 3 4 5; do
        port=$(pick_free_port)
        if pg_cluster_start "$dir/data" "$port" "$dir/socket" "$dir/log/server.log"; then
            pg_create_suite_database "$dir/socket" "$port" "$db" "$password" "$schema" >/dev/null
            cat >"$dir/service.sh" <<SERVICE
#!/bin/bash
# The database service of a test installation: the dedicated cluster.
. '$PGCLUSTER_SH'
dir='$dir'
case "\$1" in
start) pg_cluster_start "\$dir/data" $port "\$dir/socket" "\$dir/log/server.log" ;;
stop) as_postgres "\$PG_BIN/pg_ctl" --pgdata="\$dir/data" --wait --timeout=60 --mode=fast stop >/dev/null ;;
status) as_postgres "\$PG_BIN/pg_ctl" --pgdata="\$dir/data" status >/dev/null ;;
*) exit 2 ;;
esac
SERVICE
            chmod 755 "$dir/service.sh"
            echo "$port"
            return 0
        fi
    done
    cat "$dir/log/server.log" >&2
    return 1
}
