# Helpdesk: the two search services and the two rebuild programs of the suite, as stand-ins.
# A search service keeps its state in run/NAME.state; started, it makes its log and data folders
# as the real one does. A rebuild program refuses to run while its service is down, and writes
# an index marker into the data folder and a line into the service's log folder.

demo_helpdesk_service() {  # NAME LOGS DATA (relative to the installation)
    local name=$1 logs=$2 data=$3
    cat >"$services/$name" <<EOF
#!/bin/sh
# Demo stand-in for the search service $name.
inst=$(quote "$inst")
state="\$inst/run/$name.state"
case "\$1" in
    start)
        mkdir -p "\$inst/$logs" "\$inst/$data"
        echo "\$(date '+%F %T') started" >>"\$inst/$logs/service.log"
        echo running >"\$state" ;;
    stop) echo stopped >"\$state" ;;
    status)
        [ "\$(cat "\$state" 2>/dev/null)" = running ] && exit 0
        exit 3 ;;
    exitcode) echo 0 ;;
    *) echo "usage: \$0 start|stop|status|exitcode" >&2; exit 2 ;;
esac
EOF
    chmod 755 "$services/$name"
    demo_extra_services+=("$name")
    [ -e "$inst/run/$name.state" ] || "$services/$name" start
}

demo_helpdesk_program() {  # PROGRAM SERVICE LOGS DATA
    local program=$1 service=$2 logs=$3 data=$4
    mkdir -p "$(dirname "$inst/$program")"
    cat >"$inst/$program" <<EOF
#!/bin/sh
# Demo stand-in for $(basename "$program"): fills the search index anew.
inst=$(quote "$inst")
[ "\$1" = search-index:rebuild ] || { echo "usage: \$0 search-index:rebuild" >&2; exit 2; }
[ "\$(cat "\$inst/run/$service.state" 2>/dev/null)" = running ] || exit 3
date '+%F %T' >"\$inst/$data/index-rebuilt"
echo "\$(date '+%F %T') search index rebuilt" >>"\$inst/$logs/service.log"
EOF
    chmod 755 "$inst/$program"
}

mkdir -p "$inst/run"
demo_helpdesk_service TalvekHelpDeskSearch Logs/HelpDesk/ElasticSearch HelpDesk/elasticsearch/data
demo_helpdesk_service TalvekSkyfoldWebSearch Logs/Web/ElasticSearch Web/elasticsearch/data
demo_helpdesk_program HelpDesk/bin/Talvek.Helpdesk.exe TalvekHelpDeskSearch \
    Logs/HelpDesk/ElasticSearch HelpDesk/elasticsearch/data
demo_helpdesk_program Web/bin/Talvek.Skyfold.Web.exe TalvekSkyfoldWebSearch \
    Logs/Web/ElasticSearch Web/elasticsearch/data
