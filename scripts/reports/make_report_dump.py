#!/usr/bin/env python3
"""Generates resources/SFREPORTSFULLDUMP.json, the default report definitions that the
ReportsRestoreFor* tasks put back into the suite's database.

The dump holds one member per language code ("PL", "ES", "EN", "DE", in that order); each is an
array of categories with their definitions, every language with the same shape. All texts live
once in TEXTS below, one entry per text with its four translations; the catalogue (CATALOGUE)
refers to them by key, so a name is changed in one place for every category, report and segment
that uses it.

The file is written as the suite's other programs read it back: pure ASCII (\\u escapes with
lower-case hexadecimal digits, the solidus as \\/), one member or element per line, one blank of
indent per level, CR LF line ends. Every definition is one line of XML ending with CR LF.

    scripts/reports/make_report_dump.py            writes the file
    scripts/reports/make_report_dump.py --check    exits 1 when the file differs from the output
"""

import argparse
import sys
from dataclasses import dataclass
from pathlib import Path

LANGUAGES = ("PL", "ES", "EN", "DE")

RESOURCE = Path(__file__).resolve().parents[2] / "resources" / "SFREPORTSFULLDUMP.json"

# Every text of the dump: key -> (PL, ES, EN, DE).
TEXTS = {
    # Categories.
    "cat.availability": (
        "Raporty dostępności",
        "Informes de disponibilidad",
        "Availability reports",
        "Verfügbarkeitsberichte",
    ),
    "cat.service_performance": (
        "Raporty wydajności usług",
        "Informes de rendimiento de servicios",
        "Service performance reports",
        "Leistungsberichte der Dienste",
    ),
    "cat.top10": (
        "Rankingi Top 10",
        "Clasificaciones Top 10",
        "Top 10 rankings",
        "Top-10-Ranglisten",
    ),
    "cat.system_performance": (
        "Wydajność systemu i aplikacji",
        "Rendimiento del sistema y de las aplicaciones",
        "System and application performance",
        "System- und Anwendungsleistung",
    ),
    "cat.user_activity": (
        "Raporty aktywności użytkowników",
        "Informes de actividad de usuarios",
        "User activity reports",
        "Berichte zur Benutzeraktivität",
    ),
    "cat.inventory": (
        "Raporty inwentaryzacyjne",
        "Informes de inventario",
        "Inventory reports",
        "Inventarberichte",
    ),
    # Report names (a few also name a segment).
    "rep.map_availability": (
        "Podsumowanie dostępności mapy",
        "Resumen de disponibilidad del mapa",
        "Map availability summary",
        "Verfügbarkeitsübersicht der Karte",
    ),
    "rep.device_availability": (
        "Dostępność urządzeń",
        "Disponibilidad de dispositivos",
        "Device availability",
        "Geräteverfügbarkeit",
    ),
    "rep.service_availability": (
        "Dostępność usług",
        "Disponibilidad de servicios",
        "Service availability",
        "Verfügbarkeit der Dienste",
    ),
    "rep.downtime_history": (
        "Historia niedostępności",
        "Historial de inactividad",
        "Downtime history",
        "Ausfallverlauf",
    ),
    "rep.monthly_trend": (
        "Miesięczny trend dostępności",
        "Tendencia mensual de disponibilidad",
        "Monthly availability trend",
        "Monatlicher Verfügbarkeitstrend",
    ),
    "rep.service_response_time": (
        "Czas odpowiedzi usług",
        "Tiempo de respuesta de los servicios",
        "Service response time",
        "Antwortzeit der Dienste",
    ),
    "rep.service_performance_summary": (
        "Podsumowanie wydajności usług",
        "Resumen de rendimiento de servicios",
        "Service performance summary",
        "Leistungsübersicht der Dienste",
    ),
    "rep.cpu_memory": (
        "Użycie procesora i pamięci",
        "Uso de procesador y memoria",
        "Processor and memory usage",
        "Prozessor- und Speicherauslastung",
    ),
    "rep.disk_space": (
        "Wykorzystanie miejsca na dyskach",
        "Uso del espacio en disco",
        "Disk space usage",
        "Speicherplatznutzung",
    ),
    "rep.logged_in_users": (
        "Zalogowani użytkownicy",
        "Usuarios conectados",
        "Logged-in users",
        "Angemeldete Benutzer",
    ),
    "rep.application_usage": (
        "Użycie aplikacji",
        "Uso de aplicaciones",
        "Application usage",
        "Anwendungsnutzung",
    ),
    "rep.website_visits": (
        "Odwiedzane strony internetowe",
        "Visitas a sitios web",
        "Website visits",
        "Besuchte Websites",
    ),
    "rep.printed_documents": (
        "Wydrukowane dokumenty",
        "Documentos impresos",
        "Printed documents",
        "Gedruckte Dokumente",
    ),
    "rep.hardware_inventory": (
        "Inwentaryzacja sprzętu",
        "Inventario de hardware",
        "Hardware inventory",
        "Hardware-Inventar",
    ),
    "rep.software_inventory": (
        "Inwentaryzacja oprogramowania",
        "Inventario de software",
        "Software inventory",
        "Software-Inventar",
    ),
    "rep.host_availability": (
        "Dostępność hosta",
        "Disponibilidad del host",
        "Host availability",
        "Host-Verfügbarkeit",
    ),
    "rep.host_downtime": (
        "Historia niedostępności hosta",
        "Historial de inactividad del host",
        "Host downtime history",
        "Ausfallverlauf des Hosts",
    ),
    "rep.host_services": (
        "Dostępność usług hosta",
        "Disponibilidad de los servicios del host",
        "Host service availability",
        "Verfügbarkeit der Dienste des Hosts",
    ),
    "rep.host_response_time": (
        "Czas odpowiedzi hosta",
        "Tiempo de respuesta del host",
        "Host response time",
        "Antwortzeit des Hosts",
    ),
    "rep.most_often_events": (
        "Najczęstsze zdarzenia",
        "Eventos más frecuentes",
        "Most often events",
        "Häufigste Ereignisse",
    ),
    "rep.least_available_hosts": (
        "Najmniej dostępne hosty",
        "Hosts menos disponibles",
        "Least available hosts",
        "Am wenigsten verfügbare Hosts",
    ),
    "rep.slowest_services": (
        "Najwolniejsze usługi",
        "Servicios más lentos",
        "Slowest services",
        "Langsamste Dienste",
    ),
    "rep.most_loaded_processors": (
        "Najbardziej obciążone procesory",
        "Procesadores más cargados",
        "Most loaded processors",
        "Am stärksten ausgelastete Prozessoren",
    ),
    "rep.most_used_memory": (
        "Największe użycie pamięci",
        "Mayor uso de memoria",
        "Most used memory",
        "Höchste Speicherauslastung",
    ),
    "rep.least_free_disk_space": (
        "Najmniej wolnego miejsca na dyskach",
        "Menos espacio libre en disco",
        "Least free disk space",
        "Geringster freier Speicherplatz",
    ),
    "rep.most_used_applications": (
        "Najczęściej używane aplikacje",
        "Aplicaciones más usadas",
        "Most used applications",
        "Meistgenutzte Anwendungen",
    ),
    "rep.most_visited_websites": (
        "Najczęściej odwiedzane strony",
        "Sitios web más visitados",
        "Most visited websites",
        "Meistbesuchte Websites",
    ),
    "rep.hardware_summary": (
        "Podsumowanie sprzętu",
        "Resumen de hardware",
        "Hardware summary",
        "Hardware-Übersicht",
    ),
    "rep.installed_software": (
        "Zainstalowane oprogramowanie",
        "Software instalado",
        "Installed software",
        "Installierte Software",
    ),
    "rep.software_changes": (
        "Zmiany oprogramowania",
        "Cambios de software",
        "Software changes",
        "Softwareänderungen",
    ),
    "rep.hardware_changes": (
        "Zmiany sprzętu",
        "Cambios de hardware",
        "Hardware changes",
        "Hardwareänderungen",
    ),
    "rep.disk_drives": (
        "Dyski i partycje",
        "Unidades de disco y particiones",
        "Disk drives and partitions",
        "Laufwerke und Partitionen",
    ),
    "rep.host_user_sessions": (
        "Sesje użytkowników na hoście",
        "Sesiones de usuarios en el host",
        "User sessions on the host",
        "Benutzersitzungen auf dem Host",
    ),
    "rep.application_usage_time": (
        "Czas używania aplikacji",
        "Tiempo de uso de aplicaciones",
        "Application usage time",
        "Nutzungsdauer der Anwendungen",
    ),
    "rep.website_activity": (
        "Aktywność w internecie",
        "Actividad web",
        "Website activity",
        "Website-Aktivität",
    ),
    "rep.printing_history": (
        "Historia drukowania",
        "Historial de impresión",
        "Printing history",
        "Druckverlauf",
    ),
    "rep.user_activity_summary": (
        "Podsumowanie aktywności użytkownika",
        "Resumen de actividad del usuario",
        "User activity summary",
        "Übersicht der Benutzeraktivität",
    ),
    "rep.user_applications": (
        "Aplikacje używane przez użytkownika",
        "Aplicaciones usadas por el usuario",
        "Applications used by the user",
        "Vom Benutzer genutzte Anwendungen",
    ),
    "rep.user_websites": (
        "Strony odwiedzane przez użytkownika",
        "Sitios web visitados por el usuario",
        "Websites visited by the user",
        "Vom Benutzer besuchte Websites",
    ),
    # Report descriptions.
    "desc.map_availability": (
        "Dostępność wszystkich urządzeń wybranej mapy w okresie raportu.",
        "Disponibilidad de todos los dispositivos del mapa seleccionado en el período del informe.",
        "Availability of all devices of the selected map in the reporting period.",
        "Verfügbarkeit aller Geräte der ausgewählten Karte im Berichtszeitraum.",
    ),
    "desc.device_availability": (
        "Dostępność wybranych urządzeń dzień po dniu.",
        "Disponibilidad de los dispositivos seleccionados, día a día.",
        "Availability of the selected devices, day by day.",
        "Verfügbarkeit der ausgewählten Geräte, Tag für Tag.",
    ),
    "desc.service_availability": (
        "Dostępność usług monitorowanych na urządzeniach mapy.",
        "Disponibilidad de los servicios supervisados en los dispositivos del mapa.",
        "Availability of the services monitored on the devices of the map.",
        "Verfügbarkeit der auf den Geräten der Karte überwachten Dienste.",
    ),
    "desc.downtime_history": (
        "Każdy okres, w którym urządzenie mapy było niedostępne.",
        "Cada período en que un dispositivo del mapa no estuvo disponible.",
        "Every period in which a device of the map was not available.",
        "Jeder Zeitraum, in dem ein Gerät der Karte nicht verfügbar war.",
    ),
    "desc.monthly_trend": (
        "Dostępność mapy miesiąc po miesiącu w ostatnim roku.",
        "Disponibilidad del mapa mes a mes durante el último año.",
        "Availability of the map month by month over the last year.",
        "Verfügbarkeit der Karte Monat für Monat im letzten Jahr.",
    ),
    "desc.service_response_time": (
        "Czasy odpowiedzi usług monitorowanych na urządzeniach mapy.",
        "Tiempos de respuesta de los servicios supervisados en los dispositivos del mapa.",
        "Response times of the services monitored on the devices of the map.",
        "Antwortzeiten der auf den Geräten der Karte überwachten Dienste.",
    ),
    "desc.service_performance_summary": (
        "Liczba sprawdzeń, awarii i czasy odpowiedzi usług mapy.",
        "Número de comprobaciones, fallos y tiempos de respuesta de los servicios del mapa.",
        "Number of checks, failures and response times of the services of the map.",
        "Anzahl der Prüfungen, Fehler und Antwortzeiten der Dienste der Karte.",
    ),
    "desc.cpu_memory": (
        "Obciążenie procesora i użycie pamięci urządzeń mapy.",
        "Carga del procesador y uso de memoria de los dispositivos del mapa.",
        "Processor load and memory use of the devices of the map.",
        "Prozessorlast und Speichernutzung der Geräte der Karte.",
    ),
    "desc.disk_space": (
        "Zajęte i wolne miejsce na dyskach urządzeń mapy.",
        "Espacio en disco usado y libre de los dispositivos del mapa.",
        "Used and free disk space of the devices of the map.",
        "Belegter und freier Speicherplatz der Geräte der Karte.",
    ),
    "desc.logged_in_users": (
        "Użytkownicy, którzy logowali się do komputerów mapy.",
        "Usuarios que iniciaron sesión en los equipos del mapa.",
        "Users who logged in to the computers of the map.",
        "Benutzer, die sich an den Computern der Karte angemeldet haben.",
    ),
    "desc.application_usage": (
        "Aplikacje używane na komputerach mapy i czas ich używania.",
        "Aplicaciones usadas en los equipos del mapa y su tiempo de uso.",
        "Applications used on the computers of the map and the time of their use.",
        "Auf den Computern der Karte genutzte Anwendungen und ihre Nutzungsdauer.",
    ),
    "desc.website_visits": (
        "Strony internetowe odwiedzane z komputerów mapy.",
        "Sitios web visitados desde los equipos del mapa.",
        "Websites visited from the computers of the map.",
        "Von den Computern der Karte besuchte Websites.",
    ),
    "desc.printed_documents": (
        "Dokumenty drukowane z komputerów mapy.",
        "Documentos impresos desde los equipos del mapa.",
        "Documents printed from the computers of the map.",
        "Von den Computern der Karte gedruckte Dokumente.",
    ),
    "desc.hardware_inventory": (
        "Sprzęt komputerów mapy.",
        "Hardware de los equipos del mapa.",
        "Hardware of the computers of the map.",
        "Hardware der Computer der Karte.",
    ),
    "desc.software_inventory": (
        "Oprogramowanie zainstalowane na komputerach mapy.",
        "Software instalado en los equipos del mapa.",
        "Software installed on the computers of the map.",
        "Auf den Computern der Karte installierte Software.",
    ),
    "desc.host_availability": (
        "Dostępność wybranego hosta w okresie raportu.",
        "Disponibilidad del host seleccionado en el período del informe.",
        "Availability of the selected host in the reporting period.",
        "Verfügbarkeit des ausgewählten Hosts im Berichtszeitraum.",
    ),
    "desc.host_downtime": (
        "Każdy okres, w którym host był niedostępny.",
        "Cada período en que el host no estuvo disponible.",
        "Every period in which the host was not available.",
        "Jeder Zeitraum, in dem der Host nicht verfügbar war.",
    ),
    "desc.host_services": (
        "Dostępność usług monitorowanych na hoście.",
        "Disponibilidad de los servicios supervisados en el host.",
        "Availability of the services monitored on the host.",
        "Verfügbarkeit der auf dem Host überwachten Dienste.",
    ),
    "desc.host_response_time": (
        "Czas odpowiedzi na ping i utrata pakietów hosta.",
        "Tiempo de respuesta al ping y pérdida de paquetes del host.",
        "Ping response time and packet loss of the host.",
        "Ping-Antwortzeit und Paketverlust des Hosts.",
    ),
    "desc.least_available_hosts": (
        "Dziesięć hostów o najniższej dostępności w okresie raportu.",
        "Los diez hosts con la menor disponibilidad en el período del informe.",
        "The ten hosts with the lowest availability in the reporting period.",
        "Die zehn Hosts mit der geringsten Verfügbarkeit im Berichtszeitraum.",
    ),
    "desc.slowest_services": (
        "Dziesięć usług o najdłuższym średnim czasie odpowiedzi.",
        "Los diez servicios con el mayor tiempo medio de respuesta.",
        "The ten services with the longest average response time.",
        "Die zehn Dienste mit der längsten durchschnittlichen Antwortzeit.",
    ),
    "desc.most_loaded_processors": (
        "Dziesięć hostów o najwyższym średnim obciążeniu procesora.",
        "Los diez hosts con la mayor carga media del procesador.",
        "The ten hosts with the highest average processor load.",
        "Die zehn Hosts mit der höchsten durchschnittlichen Prozessorlast.",
    ),
    "desc.most_used_memory": (
        "Dziesięć hostów o największym udziale używanej pamięci.",
        "Los diez hosts con la mayor proporción de memoria en uso.",
        "The ten hosts with the highest share of memory in use.",
        "Die zehn Hosts mit dem höchsten Anteil an belegtem Arbeitsspeicher.",
    ),
    "desc.least_free_disk_space": (
        "Dziesięć dysków z najmniejszą ilością wolnego miejsca.",
        "Los diez discos con menos espacio libre.",
        "The ten disks with the least free space.",
        "Die zehn Datenträger mit dem geringsten freien Speicherplatz.",
    ),
    "desc.most_used_applications": (
        "Dziesięć aplikacji używanych najdłużej na hostach.",
        "Las diez aplicaciones usadas durante más tiempo en los hosts.",
        "The ten applications used for the longest time on the hosts.",
        "Die zehn Anwendungen, die auf den Hosts am längsten genutzt wurden.",
    ),
    "desc.most_visited_websites": (
        "Dziesięć stron internetowych najczęściej odwiedzanych z hostów.",
        "Los diez sitios web visitados con más frecuencia desde los hosts.",
        "The ten websites visited most often from the hosts.",
        "Die zehn von den Hosts am häufigsten besuchten Websites.",
    ),
    "desc.hardware_summary": (
        "Procesor, pamięć, dyski i karty sieciowe hosta.",
        "Procesador, memoria, discos y adaptadores de red del host.",
        "Processor, memory, disks and network adapters of the host.",
        "Prozessor, Arbeitsspeicher, Datenträger und Netzwerkadapter des Hosts.",
    ),
    "desc.installed_software": (
        "Oprogramowanie zainstalowane na hoście.",
        "Software instalado en el host.",
        "Software installed on the host.",
        "Auf dem Host installierte Software.",
    ),
    "desc.software_changes": (
        "Aplikacje zainstalowane, zaktualizowane lub usunięte na hoście w okresie raportu.",
        "Aplicaciones instaladas, actualizadas o eliminadas en el host en el período del informe.",
        "Applications installed, updated or removed on the host in the reporting period.",
        "Im Berichtszeitraum auf dem Host installierte, aktualisierte oder entfernte Anwendungen.",
    ),
    "desc.hardware_changes": (
        "Podzespoły dodane, wymienione lub usunięte w hoście w okresie raportu.",
        "Componentes de hardware añadidos, sustituidos o retirados en el host en el período "
        "del informe.",
        "Hardware components added, replaced or removed on the host in the reporting period.",
        "Im Berichtszeitraum im Host hinzugefügte, ersetzte oder entfernte Hardwarekomponenten.",
    ),
    "desc.disk_drives": (
        "Dyski hosta wraz z partycjami, rozmiarem i wolnym miejscem.",
        "Discos del host con sus particiones, tamaño y espacio libre.",
        "Disks of the host with their partitions, size and free space.",
        "Datenträger des Hosts mit ihren Partitionen, ihrer Größe und ihrem freien Speicherplatz.",
    ),
    "desc.host_user_sessions": (
        "Użytkownicy, którzy logowali się do hosta, i długość ich sesji.",
        "Usuarios que iniciaron sesión en el host y la duración de sus sesiones.",
        "Users who logged in to the host and the length of their sessions.",
        "Benutzer, die sich am Host angemeldet haben, und die Dauer ihrer Sitzungen.",
    ),
    "desc.application_usage_time": (
        "Czas używania aplikacji na hoście.",
        "Tiempo de uso de las aplicaciones en el host.",
        "Time of use of the applications on the host.",
        "Nutzungsdauer der Anwendungen auf dem Host.",
    ),
    "desc.website_activity": (
        "Strony internetowe odwiedzane z hosta.",
        "Sitios web visitados desde el host.",
        "Websites visited from the host.",
        "Vom Host besuchte Websites.",
    ),
    "desc.printing_history": (
        "Dokumenty drukowane z hosta.",
        "Documentos impresos desde el host.",
        "Documents printed from the host.",
        "Vom Host gedruckte Dokumente.",
    ),
    "desc.user_activity_summary": (
        "Logowania, aplikacje i strony internetowe wybranego użytkownika.",
        "Inicios de sesión, aplicaciones y sitios web del usuario seleccionado.",
        "Logons, applications and websites of the selected user.",
        "Anmeldungen, Anwendungen und Websites des ausgewählten Benutzers.",
    ),
    "desc.user_applications": (
        "Aplikacje używane przez wybranego użytkownika i czas ich używania.",
        "Aplicaciones usadas por el usuario seleccionado y su tiempo de uso.",
        "Applications used by the selected user and the time of their use.",
        "Vom ausgewählten Benutzer genutzte Anwendungen und ihre Nutzungsdauer.",
    ),
    "desc.user_websites": (
        "Strony internetowe odwiedzane przez wybranego użytkownika.",
        "Sitios web visitados por el usuario seleccionado.",
        "Websites visited by the selected user.",
        "Vom ausgewählten Benutzer besuchte Websites.",
    ),
    # Segment names.
    "seg.details": (
        "Szczegóły raportu",
        "Detalles del informe",
        "Report details",
        "Berichtsdetails",
    ),
    "seg.map_availability": (
        "Dostępność mapy",
        "Disponibilidad del mapa",
        "Availability of the map",
        "Verfügbarkeit der Karte",
    ),
    "seg.availability_per_device": (
        "Dostępność według urządzeń",
        "Disponibilidad por dispositivo",
        "Availability per device",
        "Verfügbarkeit pro Gerät",
    ),
    "seg.daily_availability": (
        "Dostępność dzienna",
        "Disponibilidad diaria",
        "Daily availability",
        "Tägliche Verfügbarkeit",
    ),
    "seg.services_summary": (
        "Podsumowanie usług",
        "Resumen de servicios",
        "Services summary",
        "Übersicht der Dienste",
    ),
    "seg.availability_per_service": (
        "Dostępność według usług",
        "Disponibilidad por servicio",
        "Availability per service",
        "Verfügbarkeit pro Dienst",
    ),
    "seg.downtime_timeline": (
        "Oś czasu niedostępności",
        "Cronología de inactividad",
        "Downtime timeline",
        "Zeitachse der Ausfälle",
    ),
    "seg.downtimes": (
        "Lista okresów niedostępności",
        "Lista de interrupciones",
        "List of downtimes",
        "Liste der Ausfälle",
    ),
    "seg.monthly_trend": (
        "Trend miesięczny",
        "Tendencia mensual",
        "Monthly trend",
        "Monatlicher Trend",
    ),
    "seg.availability_per_month": (
        "Dostępność według miesięcy",
        "Disponibilidad por mes",
        "Availability per month",
        "Verfügbarkeit pro Monat",
    ),
    "seg.response_time": (
        "Czas odpowiedzi",
        "Tiempo de respuesta",
        "Response time",
        "Antwortzeit",
    ),
    "seg.response_time_per_service": (
        "Czas odpowiedzi według usług",
        "Tiempo de respuesta por servicio",
        "Response time per service",
        "Antwortzeit pro Dienst",
    ),
    "seg.checks_and_failures": (
        "Sprawdzenia i awarie",
        "Comprobaciones y fallos",
        "Checks and failures",
        "Prüfungen und Fehler",
    ),
    "seg.summary_per_service": (
        "Podsumowanie według usług",
        "Resumen por servicio",
        "Summary per service",
        "Übersicht pro Dienst",
    ),
    "seg.processor_usage": (
        "Użycie procesora",
        "Uso del procesador",
        "Processor usage",
        "Prozessorauslastung",
    ),
    "seg.memory_usage": (
        "Użycie pamięci",
        "Uso de memoria",
        "Memory usage",
        "Speicherauslastung",
    ),
    "seg.most_loaded_devices": (
        "Najbardziej obciążone urządzenia",
        "Dispositivos más cargados",
        "Most loaded devices",
        "Am stärksten ausgelastete Geräte",
    ),
    "seg.free_disk_space": (
        "Wolne miejsce na dysku",
        "Espacio libre en disco",
        "Free disk space",
        "Freier Speicherplatz",
    ),
    "seg.disks_per_device": (
        "Dyski według urządzeń",
        "Discos por dispositivo",
        "Disks per device",
        "Datenträger pro Gerät",
    ),
    "seg.logons_per_day": (
        "Logowania dziennie",
        "Inicios de sesión por día",
        "Logons per day",
        "Anmeldungen pro Tag",
    ),
    "seg.user_sessions": (
        "Sesje użytkowników",
        "Sesiones de usuarios",
        "User sessions",
        "Benutzersitzungen",
    ),
    "seg.application_usage_per_computer": (
        "Użycie aplikacji według komputerów",
        "Uso de aplicaciones por equipo",
        "Application usage per computer",
        "Anwendungsnutzung pro Computer",
    ),
    "seg.application_usage_per_user": (
        "Użycie aplikacji według użytkowników",
        "Uso de aplicaciones por usuario",
        "Application usage per user",
        "Anwendungsnutzung pro Benutzer",
    ),
    "seg.visits_per_computer": (
        "Odwiedziny według komputerów",
        "Visitas por equipo",
        "Visits per computer",
        "Besuche pro Computer",
    ),
    "seg.visits_per_user": (
        "Odwiedziny według użytkowników",
        "Visitas por usuario",
        "Visits per user",
        "Besuche pro Benutzer",
    ),
    "seg.visits": (
        "Lista odwiedzin",
        "Lista de visitas",
        "List of visits",
        "Liste der Besuche",
    ),
    "seg.pages_per_day": (
        "Wydrukowane strony dziennie",
        "Páginas impresas por día",
        "Printed pages per day",
        "Gedruckte Seiten pro Tag",
    ),
    "seg.printouts": (
        "Lista wydruków",
        "Lista de impresiones",
        "List of printouts",
        "Liste der Ausdrucke",
    ),
    "seg.hardware_per_computer": (
        "Sprzęt według komputerów",
        "Hardware por equipo",
        "Hardware per computer",
        "Hardware pro Computer",
    ),
    "seg.operating_systems": (
        "Systemy operacyjne",
        "Sistemas operativos",
        "Operating systems",
        "Betriebssysteme",
    ),
    "seg.software_per_computer": (
        "Oprogramowanie według komputerów",
        "Software por equipo",
        "Software per computer",
        "Software pro Computer",
    ),
    "seg.availability_summary": (
        "Podsumowanie dostępności",
        "Resumen de disponibilidad",
        "Availability summary",
        "Verfügbarkeitsübersicht",
    ),
    "seg.top_events": (
        "10 najczęstszych zdarzeń",
        "Los 10 eventos más frecuentes",
        "Top 10 most often events",
        "Die 10 häufigsten Ereignisse",
    ),
    "seg.top_least_available_hosts": (
        "10 najmniej dostępnych hostów",
        "Los 10 hosts menos disponibles",
        "Top 10 least available hosts",
        "Die 10 am wenigsten verfügbaren Hosts",
    ),
    "seg.downtime_of_these_hosts": (
        "Czas niedostępności tych hostów",
        "Tiempo de inactividad de estos hosts",
        "Downtime of these hosts",
        "Ausfallzeit dieser Hosts",
    ),
    "seg.top_slowest_services": (
        "10 najwolniejszych usług",
        "Los 10 servicios más lentos",
        "Top 10 slowest services",
        "Die 10 langsamsten Dienste",
    ),
    "seg.top_loaded_processors": (
        "10 najbardziej obciążonych procesorów",
        "Los 10 procesadores más cargados",
        "Top 10 most loaded processors",
        "Die 10 am stärksten ausgelasteten Prozessoren",
    ),
    "seg.top_memory": (
        "10 hostów o największym użyciu pamięci",
        "Los 10 hosts con mayor uso de memoria",
        "Top 10 hosts by memory usage",
        "Die 10 Hosts mit der höchsten Speicherauslastung",
    ),
    "seg.top_fullest_disks": (
        "10 najbardziej zapełnionych dysków",
        "Los 10 discos más llenos",
        "Top 10 fullest disks",
        "Die 10 vollsten Datenträger",
    ),
    "seg.top_applications": (
        "10 najczęściej używanych aplikacji",
        "Las 10 aplicaciones más usadas",
        "Top 10 most used applications",
        "Die 10 meistgenutzten Anwendungen",
    ),
    "seg.top_websites": (
        "10 najczęściej odwiedzanych stron",
        "Los 10 sitios web más visitados",
        "Top 10 most visited websites",
        "Die 10 meistbesuchten Websites",
    ),
    "seg.processor_and_memory": (
        "Procesor i pamięć",
        "Procesador y memoria",
        "Processor and memory",
        "Prozessor und Arbeitsspeicher",
    ),
    "seg.disks_and_network": (
        "Dyski i karty sieciowe",
        "Discos y adaptadores de red",
        "Disks and network adapters",
        "Datenträger und Netzwerkadapter",
    ),
    "seg.system_updates": (
        "Aktualizacje systemu",
        "Actualizaciones del sistema",
        "System updates",
        "Systemupdates",
    ),
    "seg.changes_per_day": (
        "Zmiany dziennie",
        "Cambios por día",
        "Changes per day",
        "Änderungen pro Tag",
    ),
    "seg.changes": (
        "Lista zmian",
        "Lista de cambios",
        "List of changes",
        "Liste der Änderungen",
    ),
    "seg.disk_drives": (
        "Dyski",
        "Unidades de disco",
        "Disk drives",
        "Laufwerke",
    ),
    "seg.partitions": (
        "Partycje",
        "Particiones",
        "Partitions",
        "Partitionen",
    ),
    "seg.space_per_partition": (
        "Zajęte miejsce według partycji",
        "Espacio usado por partición",
        "Space used per partition",
        "Belegter Speicherplatz pro Partition",
    ),
    "seg.active_time_per_day": (
        "Czas aktywności dziennie",
        "Tiempo activo por día",
        "Active time per day",
        "Aktive Zeit pro Tag",
    ),
    # Segment headers.
    "hdr.map_states": (
        "Poniższy wykres przedstawia udział czasu, jaki urządzenia mapy spędziły w każdym ze "
        "stanów.",
        "El siguiente gráfico muestra la proporción del tiempo que los dispositivos del mapa "
        "pasaron en cada estado.",
        "The following chart shows the share of time that the devices of the map spent in each "
        "state.",
        "Das folgende Diagramm zeigt den Anteil der Zeit, den die Geräte der Karte in jedem "
        "Zustand verbracht haben.",
    ),
    "hdr.map_devices": (
        "Poniższa tabela zawiera dostępność każdego urządzenia mapy.",
        "La siguiente tabla muestra la disponibilidad de cada dispositivo del mapa.",
        "The following table lists the availability of every device of the map.",
        "Die folgende Tabelle listet die Verfügbarkeit jedes Geräts der Karte auf.",
    ),
    "hdr.devices_daily": (
        "Poniższy wykres przedstawia dostępność urządzeń w każdym dniu okresu.",
        "El siguiente gráfico muestra la disponibilidad de los dispositivos en cada día del "
        "período.",
        "The following chart shows the availability of the devices on each day of the period.",
        "Das folgende Diagramm zeigt die Verfügbarkeit der Geräte an jedem Tag des Zeitraums.",
    ),
    "hdr.selected_devices": (
        "Poniższa tabela zawiera dostępność każdego wybranego urządzenia.",
        "La siguiente tabla muestra la disponibilidad de cada dispositivo seleccionado.",
        "The following table lists the availability of every selected device.",
        "Die folgende Tabelle listet die Verfügbarkeit jedes ausgewählten Geräts auf.",
    ),
    "hdr.services_states": (
        "Poniższy wykres przedstawia udział czasu, w którym usługi odpowiadały poprawnie.",
        "El siguiente gráfico muestra la proporción del tiempo en que los servicios "
        "respondieron correctamente.",
        "The following chart shows the share of time in which the services responded correctly.",
        "Das folgende Diagramm zeigt den Anteil der Zeit, in der die Dienste korrekt geantwortet "
        "haben.",
    ),
    "hdr.services_table": (
        "Poniższa tabela zawiera dostępność każdej monitorowanej usługi.",
        "La siguiente tabla muestra la disponibilidad de cada servicio supervisado.",
        "The following table lists the availability of every monitored service.",
        "Die folgende Tabelle listet die Verfügbarkeit jedes überwachten Dienstes auf.",
    ),
    "hdr.devices_down_chart": (
        "Poniższy wykres pokazuje, kiedy urządzenia były niedostępne.",
        "El siguiente gráfico muestra cuándo los dispositivos no estuvieron disponibles.",
        "The following chart shows when the devices were not available.",
        "Das folgende Diagramm zeigt, wann die Geräte nicht verfügbar waren.",
    ),
    "hdr.downtimes": (
        "Poniższa tabela zawiera każdy okres niedostępności z jego początkiem, końcem i czasem "
        "trwania.",
        "La siguiente tabla muestra cada interrupción con su inicio, fin y duración.",
        "The following table lists every downtime with its start, end and duration.",
        "Die folgende Tabelle listet jeden Ausfall mit Beginn, Ende und Dauer auf.",
    ),
    "hdr.monthly_chart": (
        "Poniższy wykres przedstawia dostępność mapy w każdym miesiącu.",
        "El siguiente gráfico muestra la disponibilidad del mapa en cada mes.",
        "The following chart shows the availability of the map in each month.",
        "Das folgende Diagramm zeigt die Verfügbarkeit der Karte in jedem Monat.",
    ),
    "hdr.monthly_table": (
        "Poniższa tabela zawiera dostępność mapy w każdym miesiącu.",
        "La siguiente tabla muestra la disponibilidad del mapa en cada mes.",
        "The following table lists the availability of the map in each month.",
        "Die folgende Tabelle listet die Verfügbarkeit der Karte in jedem Monat auf.",
    ),
    "hdr.response_chart": (
        "Poniższy wykres przedstawia średni czas odpowiedzi usług godzina po godzinie.",
        "El siguiente gráfico muestra el tiempo medio de respuesta de los servicios, hora a hora.",
        "The following chart shows the average response time of the services, hour by hour.",
        "Das folgende Diagramm zeigt die durchschnittliche Antwortzeit der Dienste, Stunde für "
        "Stunde.",
    ),
    "hdr.response_table": (
        "Poniższa tabela zawiera średni i maksymalny czas odpowiedzi każdej usługi.",
        "La siguiente tabla muestra el tiempo de respuesta medio y máximo de cada servicio.",
        "The following table lists the average and maximum response time of every service.",
        "Die folgende Tabelle listet die durchschnittliche und maximale Antwortzeit jedes "
        "Dienstes auf.",
    ),
    "hdr.checks_chart": (
        "Poniższy wykres przedstawia liczbę udanych i nieudanych sprawdzeń dziennie.",
        "El siguiente gráfico muestra el número de comprobaciones correctas y fallidas por día.",
        "The following chart shows the number of successful and failed checks per day.",
        "Das folgende Diagramm zeigt die Anzahl der erfolgreichen und fehlgeschlagenen "
        "Prüfungen pro Tag.",
    ),
    "hdr.checks_table": (
        "Poniższa tabela zawiera liczbę sprawdzeń, liczbę awarii i średni czas odpowiedzi "
        "każdej usługi.",
        "La siguiente tabla muestra el número de comprobaciones, el número de fallos y el "
        "tiempo medio de respuesta de cada servicio.",
        "The following table lists the number of checks, the number of failures and the "
        "average response time of every service.",
        "Die folgende Tabelle listet die Anzahl der Prüfungen, die Anzahl der Fehler und die "
        "durchschnittliche Antwortzeit jedes Dienstes auf.",
    ),
    "hdr.processor_chart": (
        "Poniższy wykres przedstawia średnie obciążenie procesora urządzeń.",
        "El siguiente gráfico muestra la carga media del procesador de los dispositivos.",
        "The following chart shows the average processor load of the devices.",
        "Das folgende Diagramm zeigt die durchschnittliche Prozessorlast der Geräte.",
    ),
    "hdr.memory_chart": (
        "Poniższy wykres przedstawia udział używanej pamięci na urządzeniach.",
        "El siguiente gráfico muestra la proporción de memoria en uso en los dispositivos.",
        "The following chart shows the share of memory in use on the devices.",
        "Das folgende Diagramm zeigt den Anteil des belegten Arbeitsspeichers auf den Geräten.",
    ),
    "hdr.loaded_devices": (
        "Poniższa tabela zawiera urządzenia o najwyższym średnim obciążeniu procesora.",
        "La siguiente tabla muestra los dispositivos con la mayor carga media del procesador.",
        "The following table lists the devices with the highest average processor load.",
        "Die folgende Tabelle listet die Geräte mit der höchsten durchschnittlichen "
        "Prozessorlast auf.",
    ),
    "hdr.free_space_chart": (
        "Poniższy wykres przedstawia wolne miejsce na dyskach dzień po dniu.",
        "El siguiente gráfico muestra el espacio libre de los discos, día a día.",
        "The following chart shows the free space of the disks, day by day.",
        "Das folgende Diagramm zeigt den freien Speicherplatz der Datenträger, Tag für Tag.",
    ),
    "hdr.disks_table": (
        "Poniższa tabela zawiera każdy dysk z jego rozmiarem, zajętym i wolnym miejscem.",
        "La siguiente tabla muestra cada disco con su tamaño, espacio usado y espacio libre.",
        "The following table lists every disk with its size, used space and free space.",
        "Die folgende Tabelle listet jeden Datenträger mit Größe, belegtem und freiem "
        "Speicherplatz auf.",
    ),
    "hdr.logons_chart": (
        "Poniższy wykres przedstawia liczbę użytkowników zalogowanych w każdym dniu.",
        "El siguiente gráfico muestra el número de usuarios que iniciaron sesión cada día.",
        "The following chart shows the number of users logged in on each day.",
        "Das folgende Diagramm zeigt die Anzahl der an jedem Tag angemeldeten Benutzer.",
    ),
    "hdr.sessions_table": (
        "Poniższa tabela zawiera każdą sesję z jej użytkownikiem, komputerem, początkiem i "
        "końcem.",
        "La siguiente tabla muestra cada sesión con su usuario, equipo, inicio y fin.",
        "The following table lists every session with its user, computer, start and end.",
        "Die folgende Tabelle listet jede Sitzung mit Benutzer, Computer, Beginn und Ende auf.",
    ),
    "hdr.applications_chart": (
        "Poniższy wykres przedstawia aplikacje o najdłuższym czasie używania.",
        "El siguiente gráfico muestra las aplicaciones con el mayor tiempo de uso.",
        "The following chart shows the applications with the longest time of use.",
        "Das folgende Diagramm zeigt die Anwendungen mit der längsten Nutzungsdauer.",
    ),
    "hdr.applications_per_computer": (
        "Poniższa tabela zawiera czas używania każdej aplikacji na każdym komputerze.",
        "La siguiente tabla muestra el tiempo de uso de cada aplicación en cada equipo.",
        "The following table lists the time of use of every application on every computer.",
        "Die folgende Tabelle listet die Nutzungsdauer jeder Anwendung auf jedem Computer auf.",
    ),
    "hdr.websites_chart": (
        "Poniższy wykres przedstawia strony internetowe z największą liczbą odwiedzin.",
        "El siguiente gráfico muestra los sitios web con más visitas.",
        "The following chart shows the websites with the most visits.",
        "Das folgende Diagramm zeigt die Websites mit den meisten Besuchen.",
    ),
    "hdr.visits_per_computer": (
        "Poniższa tabela zawiera odwiedzane strony z liczbą odwiedzin z każdego komputera.",
        "La siguiente tabla muestra los sitios web visitados con el número de visitas desde "
        "cada equipo.",
        "The following table lists the visited websites with the number of visits from every "
        "computer.",
        "Die folgende Tabelle listet die besuchten Websites mit der Anzahl der Besuche von "
        "jedem Computer auf.",
    ),
    "hdr.pages_chart": (
        "Poniższy wykres przedstawia liczbę stron wydrukowanych w każdym dniu.",
        "El siguiente gráfico muestra el número de páginas impresas cada día.",
        "The following chart shows the number of pages printed on each day.",
        "Das folgende Diagramm zeigt die Anzahl der an jedem Tag gedruckten Seiten.",
    ),
    "hdr.printouts_table": (
        "Poniższa tabela zawiera każdy wydrukowany dokument z jego użytkownikiem, drukarką i "
        "liczbą stron.",
        "La siguiente tabla muestra cada documento impreso con su usuario, impresora y número "
        "de páginas.",
        "The following table lists every printed document with its user, printer and number "
        "of pages.",
        "Die folgende Tabelle listet jedes gedruckte Dokument mit Benutzer, Drucker und "
        "Seitenzahl auf.",
    ),
    "hdr.hardware_table": (
        "Poniższa tabela zawiera procesor, pamięć, dyski i karty sieciowe każdego komputera.",
        "La siguiente tabla muestra el procesador, la memoria, los discos y los adaptadores de "
        "red de cada equipo.",
        "The following table lists the processor, memory, disks and network adapters of every "
        "computer.",
        "Die folgende Tabelle listet Prozessor, Arbeitsspeicher, Datenträger und "
        "Netzwerkadapter jedes Computers auf.",
    ),
    "hdr.systems_chart": (
        "Poniższy wykres pokazuje, ile komputerów działa pod kontrolą każdego systemu "
        "operacyjnego.",
        "El siguiente gráfico muestra cuántos equipos ejecutan cada sistema operativo.",
        "The following chart shows how many computers run each operating system.",
        "Das folgende Diagramm zeigt, wie viele Computer jedes Betriebssystem ausführen.",
    ),
    "hdr.software_table": (
        "Poniższa tabela zawiera każdą aplikację z jej wersją, wydawcą i liczbą instalacji.",
        "La siguiente tabla muestra cada aplicación con su versión, editor y número de "
        "instalaciones.",
        "The following table lists every application with its version, publisher and number "
        "of installations.",
        "Die folgende Tabelle listet jede Anwendung mit Version, Hersteller und Anzahl der "
        "Installationen auf.",
    ),
    "hdr.software_per_computer": (
        "Poniższa tabela zawiera oprogramowanie zainstalowane na każdym komputerze.",
        "La siguiente tabla muestra el software instalado en cada equipo.",
        "The following table lists the software installed on every computer.",
        "Die folgende Tabelle listet die auf jedem Computer installierte Software auf.",
    ),
    "hdr.host_states": (
        "Poniższy wykres przedstawia udział czasu, jaki host spędził w każdym ze stanów.",
        "El siguiente gráfico muestra la proporción del tiempo que el host pasó en cada estado.",
        "The following chart shows the share of time that the host spent in each state.",
        "Das folgende Diagramm zeigt den Anteil der Zeit, den der Host in jedem Zustand "
        "verbracht hat.",
    ),
    "hdr.host_daily": (
        "Poniższy wykres przedstawia dostępność hosta w każdym dniu okresu.",
        "El siguiente gráfico muestra la disponibilidad del host en cada día del período.",
        "The following chart shows the availability of the host on each day of the period.",
        "Das folgende Diagramm zeigt die Verfügbarkeit des Hosts an jedem Tag des Zeitraums.",
    ),
    "hdr.host_down_chart": (
        "Poniższy wykres pokazuje, kiedy host był niedostępny.",
        "El siguiente gráfico muestra cuándo el host no estuvo disponible.",
        "The following chart shows when the host was not available.",
        "Das folgende Diagramm zeigt, wann der Host nicht verfügbar war.",
    ),
    "hdr.host_services_table": (
        "Poniższa tabela zawiera dostępność każdej usługi monitorowanej na hoście.",
        "La siguiente tabla muestra la disponibilidad de cada servicio supervisado en el host.",
        "The following table lists the availability of every service monitored on the host.",
        "Die folgende Tabelle listet die Verfügbarkeit jedes auf dem Host überwachten Dienstes "
        "auf.",
    ),
    "hdr.failed_checks": (
        "Poniższa tabela zawiera każde nieudane sprawdzenie z jego czasem i zwróconym błędem.",
        "La siguiente tabla muestra cada comprobación fallida con su hora y el error devuelto.",
        "The following table lists every failed check with its time and the error returned.",
        "Die folgende Tabelle listet jede fehlgeschlagene Prüfung mit Zeitpunkt und gemeldetem "
        "Fehler auf.",
    ),
    "hdr.ping_chart": (
        "Poniższy wykres przedstawia średni i maksymalny czas odpowiedzi na ping godzina po "
        "godzinie.",
        "El siguiente gráfico muestra el tiempo de respuesta medio y máximo al ping, hora a "
        "hora.",
        "The following chart shows the average and maximum ping response time, hour by hour.",
        "Das folgende Diagramm zeigt die durchschnittliche und maximale Ping-Antwortzeit, "
        "Stunde für Stunde.",
    ),
    "hdr.packet_loss_chart": (
        "Poniższy wykres przedstawia udział utraconych pakietów godzina po godzinie.",
        "El siguiente gráfico muestra la proporción de paquetes perdidos, hora a hora.",
        "The following chart shows the share of lost packets, hour by hour.",
        "Das folgende Diagramm zeigt den Anteil verlorener Pakete, Stunde für Stunde.",
    ),
    "hdr.top_events": (
        "Poniższa tabela zawiera najczęściej występujące zdarzenia.",
        "La siguiente tabla muestra los eventos más frecuentes.",
        "The following table lists the most often events.",
        "Die folgende Tabelle listet die häufigsten Ereignisse auf.",
    ),
    "hdr.least_available_hosts": (
        "Poniższa tabela zawiera hosty o najniższej dostępności.",
        "La siguiente tabla muestra los hosts con la menor disponibilidad.",
        "The following table lists the hosts with the lowest availability.",
        "Die folgende Tabelle listet die Hosts mit der geringsten Verfügbarkeit auf.",
    ),
    "hdr.downtime_of_these_hosts": (
        "Poniższy wykres przedstawia łączny czas niedostępności tych hostów.",
        "El siguiente gráfico muestra el tiempo total de inactividad de estos hosts.",
        "The following chart shows the total downtime of these hosts.",
        "Das folgende Diagramm zeigt die gesamte Ausfallzeit dieser Hosts.",
    ),
    "hdr.slowest_services": (
        "Poniższa tabela zawiera usługi o najdłuższym średnim czasie odpowiedzi.",
        "La siguiente tabla muestra los servicios con el mayor tiempo medio de respuesta.",
        "The following table lists the services with the longest average response time.",
        "Die folgende Tabelle listet die Dienste mit der längsten durchschnittlichen "
        "Antwortzeit auf.",
    ),
    "hdr.slowest_services_chart": (
        "Poniższy wykres porównuje średni czas odpowiedzi tych usług.",
        "El siguiente gráfico compara el tiempo medio de respuesta de estos servicios.",
        "The following chart compares the average response time of these services.",
        "Das folgende Diagramm vergleicht die durchschnittliche Antwortzeit dieser Dienste.",
    ),
    "hdr.loaded_processors_chart": (
        "Poniższy wykres przedstawia hosty o najwyższym średnim obciążeniu procesora.",
        "El siguiente gráfico muestra los hosts con la mayor carga media del procesador.",
        "The following chart shows the hosts with the highest average processor load.",
        "Das folgende Diagramm zeigt die Hosts mit der höchsten durchschnittlichen "
        "Prozessorlast.",
    ),
    "hdr.loaded_processors_table": (
        "Poniższa tabela zawiera średnie i maksymalne obciążenie procesora tych hostów.",
        "La siguiente tabla muestra la carga media y máxima del procesador de estos hosts.",
        "The following table lists the average and maximum processor load of these hosts.",
        "Die folgende Tabelle listet die durchschnittliche und maximale Prozessorlast dieser "
        "Hosts auf.",
    ),
    "hdr.memory_table": (
        "Poniższa tabela zawiera hosty o największym udziale używanej pamięci.",
        "La siguiente tabla muestra los hosts con la mayor proporción de memoria en uso.",
        "The following table lists the hosts with the highest share of memory in use.",
        "Die folgende Tabelle listet die Hosts mit dem höchsten Anteil an belegtem "
        "Arbeitsspeicher auf.",
    ),
    "hdr.fullest_disks": (
        "Poniższa tabela zawiera dyski z najmniejszą ilością wolnego miejsca.",
        "La siguiente tabla muestra los discos con menos espacio libre.",
        "The following table lists the disks with the least free space.",
        "Die folgende Tabelle listet die Datenträger mit dem geringsten freien Speicherplatz "
        "auf.",
    ),
    "hdr.applications_table": (
        "Poniższa tabela zawiera aplikacje o najdłuższym czasie używania.",
        "La siguiente tabla muestra las aplicaciones con el mayor tiempo de uso.",
        "The following table lists the applications with the longest time of use.",
        "Die folgende Tabelle listet die Anwendungen mit der längsten Nutzungsdauer auf.",
    ),
    "hdr.websites_table": (
        "Poniższa tabela zawiera strony internetowe z największą liczbą odwiedzin.",
        "La siguiente tabla muestra los sitios web con más visitas.",
        "The following table lists the websites with the most visits.",
        "Die folgende Tabelle listet die Websites mit den meisten Besuchen auf.",
    ),
    "hdr.processors_and_memory": (
        "Poniższa tabela zawiera procesory i moduły pamięci hosta.",
        "La siguiente tabla muestra los procesadores y módulos de memoria del host.",
        "The following table lists the processors and memory modules of the host.",
        "Die folgende Tabelle listet die Prozessoren und Speichermodule des Hosts auf.",
    ),
    "hdr.disks_and_network": (
        "Poniższa tabela zawiera dyski i karty sieciowe hosta.",
        "La siguiente tabla muestra los discos y adaptadores de red del host.",
        "The following table lists the disks and network adapters of the host.",
        "Die folgende Tabelle listet die Datenträger und Netzwerkadapter des Hosts auf.",
    ),
    "hdr.host_software": (
        "Poniższa tabela zawiera każdą aplikację z jej wersją, wydawcą i datą instalacji.",
        "La siguiente tabla muestra cada aplicación con su versión, editor y fecha de "
        "instalación.",
        "The following table lists every application with its version, publisher and "
        "installation date.",
        "Die folgende Tabelle listet jede Anwendung mit Version, Hersteller und "
        "Installationsdatum auf.",
    ),
    "hdr.system_updates": (
        "Poniższa tabela zawiera zainstalowane aktualizacje systemu.",
        "La siguiente tabla muestra las actualizaciones del sistema instaladas.",
        "The following table lists the installed system updates.",
        "Die folgende Tabelle listet die installierten Systemupdates auf.",
    ),
    "hdr.changes_chart": (
        "Poniższy wykres przedstawia liczbę zmian w każdym dniu.",
        "El siguiente gráfico muestra el número de cambios de cada día.",
        "The following chart shows the number of changes on each day.",
        "Das folgende Diagramm zeigt die Anzahl der Änderungen an jedem Tag.",
    ),
    "hdr.software_changes": (
        "Poniższa tabela zawiera każdą zmianę zainstalowanego oprogramowania z jej datą.",
        "La siguiente tabla muestra cada cambio del software instalado con su fecha.",
        "The following table lists every change of the installed software with its date.",
        "Die folgende Tabelle listet jede Änderung der installierten Software mit Datum auf.",
    ),
    "hdr.hardware_changes": (
        "Poniższa tabela zawiera każdą zmianę sprzętu z jej datą.",
        "La siguiente tabla muestra cada cambio del hardware con su fecha.",
        "The following table lists every change of the hardware with its date.",
        "Die folgende Tabelle listet jede Änderung der Hardware mit Datum auf.",
    ),
    "hdr.disk_drives": (
        "Poniższa tabela zawiera dyski fizyczne hosta z ich modelem i rozmiarem.",
        "La siguiente tabla muestra los discos físicos del host con su modelo y tamaño.",
        "The following table lists the physical disks of the host with their model and size.",
        "Die folgende Tabelle listet die physischen Datenträger des Hosts mit Modell und Größe "
        "auf.",
    ),
    "hdr.partitions": (
        "Poniższa tabela zawiera partycje z ich systemem plików, rozmiarem i wolnym miejscem.",
        "La siguiente tabla muestra las particiones con su sistema de archivos, tamaño y "
        "espacio libre.",
        "The following table lists the partitions with their file system, size and free space.",
        "Die folgende Tabelle listet die Partitionen mit Dateisystem, Größe und freiem "
        "Speicherplatz auf.",
    ),
    "hdr.space_per_partition": (
        "Poniższy wykres przedstawia zajęte i wolne miejsce każdej partycji.",
        "El siguiente gráfico muestra el espacio usado y libre de cada partición.",
        "The following chart shows the used and free space of every partition.",
        "Das folgende Diagramm zeigt den belegten und freien Speicherplatz jeder Partition.",
    ),
    "hdr.host_sessions": (
        "Poniższa tabela zawiera każdą sesję z jej użytkownikiem, początkiem, końcem i "
        "długością.",
        "La siguiente tabla muestra cada sesión con su usuario, inicio, fin y duración.",
        "The following table lists every session with its user, start, end and length.",
        "Die folgende Tabelle listet jede Sitzung mit Benutzer, Beginn, Ende und Dauer auf.",
    ),
    "hdr.applications_per_user": (
        "Poniższa tabela zawiera czas używania każdej aplikacji przez każdego użytkownika.",
        "La siguiente tabla muestra el tiempo de uso de cada aplicación por cada usuario.",
        "The following table lists the time of use of every application by every user.",
        "Die folgende Tabelle listet die Nutzungsdauer jeder Anwendung durch jeden Benutzer auf.",
    ),
    "hdr.visits_per_user": (
        "Poniższa tabela zawiera odwiedzane strony z liczbą odwiedzin każdego użytkownika.",
        "La siguiente tabla muestra los sitios web visitados con el número de visitas de cada "
        "usuario.",
        "The following table lists the visited websites with the number of visits by every user.",
        "Die folgende Tabelle listet die besuchten Websites mit der Anzahl der Besuche jedes "
        "Benutzers auf.",
    ),
    "hdr.active_time_chart": (
        "Poniższy wykres pokazuje, jak długo użytkownik był aktywny w każdym dniu.",
        "El siguiente gráfico muestra cuánto tiempo estuvo activo el usuario cada día.",
        "The following chart shows how long the user was active on each day.",
        "Das folgende Diagramm zeigt, wie lange der Benutzer an jedem Tag aktiv war.",
    ),
    "hdr.user_sessions": (
        "Poniższa tabela zawiera każdą sesję użytkownika z jej komputerem, początkiem i końcem.",
        "La siguiente tabla muestra cada sesión del usuario con su equipo, inicio y fin.",
        "The following table lists every session of the user with its computer, start and end.",
        "Die folgende Tabelle listet jede Sitzung des Benutzers mit Computer, Beginn und Ende "
        "auf.",
    ),
    "hdr.user_applications": (
        "Poniższa tabela zawiera czas używania każdej aplikacji przez użytkownika na każdym "
        "komputerze.",
        "La siguiente tabla muestra el tiempo de uso de cada aplicación por el usuario en cada "
        "equipo.",
        "The following table lists the time of use of every application by the user on every "
        "computer.",
        "Die folgende Tabelle listet die Nutzungsdauer jeder Anwendung durch den Benutzer auf "
        "jedem Computer auf.",
    ),
    "hdr.user_visits": (
        "Poniższa tabela zawiera każdą wizytę z jej czasem, adresem i komputerem.",
        "La siguiente tabla muestra cada visita con su hora, dirección y equipo.",
        "The following table lists every visit with its time, address and computer.",
        "Die folgende Tabelle listet jeden Besuch mit Uhrzeit, Adresse und Computer auf.",
    ),
    # Segment footers.
    "ftr.unmonitored_devices": (
        "Urządzenia, które nie były monitorowane przez cały okres, są oznaczone jako nieznane.",
        "Los dispositivos que no se supervisaron durante todo el período se marcan como "
        "desconocidos.",
        "Devices that were not monitored in the whole period are marked as unknown.",
        "Geräte, die nicht während des gesamten Zeitraums überwacht wurden, sind als unbekannt "
        "markiert.",
    ),
    "ftr.service_available": (
        "Usługa jest dostępna, gdy jej ostatnie sprawdzenie w danej minucie zakończyło się "
        "powodzeniem.",
        "Un servicio está disponible cuando su última comprobación en un minuto dado fue "
        "correcta.",
        "A service is available when its last check in a given minute succeeded.",
        "Ein Dienst ist verfügbar, wenn seine letzte Prüfung in der jeweiligen Minute "
        "erfolgreich war.",
    ),
    "ftr.low_disk_space": (
        "Dyski z mniej niż 10% wolnego miejsca są wyróżnione.",
        "Los discos con menos del 10% de espacio libre están marcados.",
        "Disks with less than 10% free space are marked.",
        "Datenträger mit weniger als 10% freiem Speicherplatz sind markiert.",
    ),
    "ftr.no_updates": (
        "Aktualizacje systemu nie są wymienione.",
        "Las actualizaciones del sistema no se incluyen.",
        "System updates are not listed.",
        "Systemupdates werden nicht aufgeführt.",
    ),
    # Series and counters of charts.
    "serie.available": ("Dostępny", "Disponible", "Available", "Verfügbar"),
    "serie.not_available": ("Niedostępny", "No disponible", "Not available", "Nicht verfügbar"),
    "serie.unknown": ("Nieznany", "Desconocido", "Unknown", "Unbekannt"),
    "serie.availability": ("Dostępność", "Disponibilidad", "Availability", "Verfügbarkeit"),
    "serie.average": ("Średnia", "Media", "Average", "Durchschnitt"),
    "serie.maximum": ("Maksimum", "Máximo", "Maximum", "Höchstwert"),
    "serie.ok_checks": (
        "Udane sprawdzenia",
        "Comprobaciones correctas",
        "Successful checks",
        "Erfolgreiche Prüfungen",
    ),
    "serie.failed_checks": (
        "Nieudane sprawdzenia",
        "Comprobaciones fallidas",
        "Failed checks",
        "Fehlgeschlagene Prüfungen",
    ),
    "serie.users": ("Użytkownicy", "Usuarios", "Users", "Benutzer"),
    "serie.time_of_use": ("Czas używania", "Tiempo de uso", "Time of use", "Nutzungsdauer"),
    "serie.visits": ("Odwiedziny", "Visitas", "Visits", "Besuche"),
    "serie.pages": ("Strony", "Páginas", "Pages", "Seiten"),
    "serie.computers": ("Komputery", "Equipos", "Computers", "Rechner"),
    "serie.packet_loss": ("Utrata pakietów", "Pérdida de paquetes", "Packet loss", "Paketverlust"),
    "serie.downtime": ("Czas niedostępności", "Tiempo de inactividad", "Downtime", "Ausfallzeit"),
    "serie.changes": ("Zmiany", "Cambios", "Changes", "Änderungen"),
    "serie.used_space": ("Zajęte miejsce", "Espacio usado", "Used space", "Belegter Speicher"),
    "serie.free_space": ("Wolne miejsce", "Espacio libre", "Free space", "Freier Speicher"),
    "serie.active_time": ("Czas aktywności", "Tiempo activo", "Active time", "Aktive Zeit"),
    "counter.processor_time": (
        "Czas procesora",
        "Tiempo de procesador",
        "Processor time",
        "Prozessorzeit",
    ),
    "counter.memory_in_use": (
        "Używana pamięć",
        "Memoria en uso",
        "Memory in use",
        "Belegter Arbeitsspeicher",
    ),
}


@dataclass(frozen=True)
class T:
    """A translated text: the key of its entry in TEXTS."""

    key: str


@dataclass(frozen=True)
class Element:
    tag: str
    attributes: tuple  # (name, str or T) pairs, in the order written
    children: tuple = ()


def _attributes(settings):
    """Keyword settings as attribute pairs; booleans are written as the suite writes them."""
    pairs = []
    for name, value in settings.items():
        if isinstance(value, bool):
            value = "True" if value else "False"
        elif isinstance(value, int):
            value = str(value)
        pairs.append((name, value))
    return tuple(pairs)


# Component types: 1 table, 2 report details, 3 line chart, 4 bar chart, 5 pie chart,
# 6 state timeline.
TABLE, DETAILS_BLOCK, LINE_CHART, BAR_CHART, PIE_CHART, TIMELINE = 1, 2, 3, 4, 5, 6

# Source types: 1 availability states, 2 the report's own parameters, 3 service checks,
# 4 performance counters, 5 events, 6 hardware inventory, 7 software inventory, 8 user sessions,
# 9 application usage, 10 website visits, 11 printouts, 12 inventory changes, 13 disk space.
(AVAILABILITY, PARAMETERS, SERVICE_CHECKS, COUNTERS, EVENTS, HARDWARE, SOFTWARE, SESSIONS,
 APPLICATIONS, WEBSITES, PRINTOUTS, CHANGES, DISK_SPACE) = range(1, 14)


def component(kind, /, *children, **settings):
    return Element("component", (("type", str(kind)),) + _attributes(settings), children)


def source(kind, /, **options):
    return Element("source", (("type", str(kind)),) + _attributes(options))


def serie(name, field, color):
    return Element("serie", (("name", T(name)), ("field", field), ("color", color)))


def counter(name, kind, unit):
    return Element("counter", (("name", T(name)), ("kind", kind), ("unit", unit)))


def windows_counter(name, category, counter_name, instance):
    return Element(
        "windowsCounter",
        (
            ("name", T(name)),
            ("category", category),
            ("counter", counter_name),
            ("instance", instance),
        ),
    )


def segment(name, part, data, header=None, footer=None):
    attributes = [("name", T(name))]
    if header:
        attributes.append(("header", T(header)))
    if footer:
        attributes.append(("footer", T(footer)))
    return Element("segment", tuple(attributes), (part, data))


@dataclass(frozen=True)
class Report:
    name: str  # key in TEXTS
    description: str  # key in TEXTS; "" for an empty description
    segments: tuple
    layout: str = ""  # the root's optional type attribute

    def element(self):
        attributes = [("name", T(self.name)),
                      ("description", T(self.description) if self.description else "")]
        if self.layout:
            attributes.append(("type", self.layout))
        return Element("report", tuple(attributes), self.segments)


def report(name, description, *segments, layout=""):
    return Report(name, description, segments, layout)


@dataclass(frozen=True)
class Category:
    report_type: int
    name: str  # key in TEXTS
    reports: tuple


# Parts that many definitions share.
DETAILS = segment("seg.details", component(DETAILS_BLOCK), source(PARAMETERS))
STATE_SERIES = (
    serie("serie.available", "upTime", "#2E7D32"),
    serie("serie.not_available", "downTime", "#C62828"),
    serie("serie.unknown", "unknownTime", "#9E9E9E"),
)
RESPONSE_SERIES = (
    serie("serie.average", "avgTime", "#1565C0"),
    serie("serie.maximum", "maxTime", "#EF6C00"),
)
PROCESSOR_TIME = windows_counter("counter.processor_time", "Processor", "% Processor Time", "_Total")
MEMORY_IN_USE = windows_counter("counter.memory_in_use", "Memory", "% Committed Bytes In Use", "")


def state_pie(scope, header):
    return segment(
        "seg.availability_summary" if scope == "host" else "seg.map_availability",
        component(PIE_CHART, *STATE_SERIES, height=280, legend=True, labels=True),
        source(AVAILABILITY, scope=scope, groupBy="state"),
        header,
    )


def daily_states(scope, header):
    return segment(
        "seg.daily_availability",
        component(BAR_CHART, *STATE_SERIES, height=300, legend=True, stacked=True),
        source(AVAILABILITY, scope=scope, groupBy="day"),
        header,
    )


def logons_chart(scope):
    return segment(
        "seg.logons_per_day",
        component(BAR_CHART, serie("serie.users", "userCount", "#6A1B9A"), height=260,
                  legend=False),
        source(SESSIONS, scope=scope, groupBy="day"),
        "hdr.logons_chart",
    )


def applications_chart(scope, kind=BAR_CHART):
    return segment(
        "rep.most_used_applications",
        component(kind, serie("serie.time_of_use", "activeTime", "#00838F"), height=300,
                  legend=kind == PIE_CHART),
        source(APPLICATIONS, scope=scope, limit=10, sorted=True),
        "hdr.applications_chart",
    )


def websites_chart(scope, name="rep.most_visited_websites"):
    return segment(
        name,
        component(BAR_CHART, serie("serie.visits", "visitCount", "#AD1457"), height=300,
                  legend=False),
        source(WEBSITES, scope=scope, limit=10, sorted=True),
        "hdr.websites_chart",
    )


def printouts(scope):
    return (
        segment(
            "seg.pages_per_day",
            component(BAR_CHART, serie("serie.pages", "pageCount", "#4E342E"), height=260,
                      legend=False),
            source(PRINTOUTS, scope=scope, groupBy="day"),
            "hdr.pages_chart",
        ),
        segment("seg.printouts", component(TABLE), source(PRINTOUTS, scope=scope, sorted=True),
                "hdr.printouts_table"),
    )


def changes(kind, header):
    return (
        segment(
            "seg.changes_per_day",
            component(BAR_CHART, serie("serie.changes", "changeCount", "#5D4037"), height=240,
                      legend=False),
            source(CHANGES, scope="host", kind=kind, groupBy="day"),
            "hdr.changes_chart",
        ),
        segment("seg.changes", component(TABLE),
                source(CHANGES, scope="host", kind=kind, sorted=True), header),
    )


# The categories of every language, in order, with their definitions.
CATALOGUE = (
    Category(0, "cat.availability", (
        report(
            "rep.map_availability", "desc.map_availability", DETAILS,
            state_pie("map", "hdr.map_states"),
            segment("seg.availability_per_device", component(TABLE),
                    source(AVAILABILITY, scope="map", groupBy="device", sorted=True),
                    "hdr.map_devices", "ftr.unmonitored_devices"),
        ),
        report(
            "rep.device_availability", "desc.device_availability", DETAILS,
            daily_states("device", "hdr.devices_daily"),
            segment("seg.availability_per_device", component(TABLE),
                    source(AVAILABILITY, scope="device", groupBy="device", sorted=True),
                    "hdr.selected_devices"),
        ),
        report(
            "rep.service_availability", "desc.service_availability", DETAILS,
            segment("seg.services_summary",
                    component(PIE_CHART, *STATE_SERIES, height=280, legend=True, labels=True),
                    source(SERVICE_CHECKS, scope="map", groupBy="state"),
                    "hdr.services_states"),
            segment("seg.availability_per_service", component(TABLE),
                    source(SERVICE_CHECKS, scope="map", groupBy="service", sorted=True),
                    "hdr.services_table", "ftr.service_available"),
        ),
        report(
            "rep.downtime_history", "desc.downtime_history", DETAILS,
            segment("seg.downtime_timeline",
                    component(TIMELINE, STATE_SERIES[1], height=320, legend=False),
                    source(AVAILABILITY, scope="map", groupBy="device", states="down"),
                    "hdr.devices_down_chart"),
            segment("seg.downtimes", component(TABLE),
                    source(AVAILABILITY, scope="map", states="down", sorted=True),
                    "hdr.downtimes"),
        ),
        report(
            "rep.monthly_trend", "desc.monthly_trend", DETAILS,
            segment("seg.monthly_trend",
                    component(LINE_CHART, serie("serie.availability", "availability", "#1565C0"),
                              height=300, legend=True, unit="%", minValue=0, maxValue=100),
                    source(AVAILABILITY, scope="map", groupBy="month", period="last12Months"),
                    "hdr.monthly_chart"),
            segment("seg.availability_per_month", component(TABLE),
                    source(AVAILABILITY, scope="map", groupBy="month", period="last12Months"),
                    "hdr.monthly_table"),
        ),
    )),
    Category(0, "cat.service_performance", (
        report(
            "rep.service_response_time", "desc.service_response_time", DETAILS,
            segment("seg.response_time",
                    component(LINE_CHART, *RESPONSE_SERIES, height=300, legend=True, unit="ms"),
                    source(SERVICE_CHECKS, scope="map", interval="hour", aggregate="avg"),
                    "hdr.response_chart"),
            segment("seg.response_time_per_service", component(TABLE),
                    source(SERVICE_CHECKS, scope="map", groupBy="service", sorted=True),
                    "hdr.response_table"),
        ),
        report(
            "rep.service_performance_summary", "desc.service_performance_summary", DETAILS,
            segment("seg.checks_and_failures",
                    component(BAR_CHART, serie("serie.ok_checks", "okCount", "#2E7D32"),
                              serie("serie.failed_checks", "failCount", "#C62828"), height=300,
                              legend=True, stacked=True),
                    source(SERVICE_CHECKS, scope="map", groupBy="day"),
                    "hdr.checks_chart"),
            segment("seg.summary_per_service", component(TABLE),
                    source(SERVICE_CHECKS, scope="map", groupBy="service"),
                    "hdr.checks_table", "ftr.service_available"),
        ),
    )),
    Category(1, "cat.availability", (
        report(
            "rep.host_availability", "desc.host_availability", DETAILS,
            state_pie("host", "hdr.host_states"),
            daily_states("host", "hdr.host_daily"),
        ),
        report(
            "rep.host_downtime", "desc.host_downtime", DETAILS,
            segment("seg.downtime_timeline",
                    component(TIMELINE, STATE_SERIES[1], height=200, legend=False),
                    source(AVAILABILITY, scope="host", states="down"),
                    "hdr.host_down_chart"),
            segment("seg.downtimes", component(TABLE),
                    source(AVAILABILITY, scope="host", states="down", sorted=True),
                    "hdr.downtimes"),
        ),
        report(
            "rep.host_services", "desc.host_services", DETAILS,
            segment("seg.availability_per_service", component(TABLE),
                    source(SERVICE_CHECKS, scope="host", groupBy="service", sorted=True),
                    "hdr.host_services_table", "ftr.service_available"),
            segment("serie.failed_checks", component(TABLE),
                    source(SERVICE_CHECKS, scope="host", states="failed", sorted=True),
                    "hdr.failed_checks"),
        ),
        report(
            "rep.host_response_time", "desc.host_response_time", DETAILS,
            segment("seg.response_time",
                    component(LINE_CHART, *RESPONSE_SERIES, height=300, legend=True, unit="ms"),
                    source(SERVICE_CHECKS, scope="host", service="ping", interval="hour"),
                    "hdr.ping_chart"),
            segment("serie.packet_loss",
                    component(LINE_CHART, serie("serie.packet_loss", "lossRate", "#C62828"),
                              height=240, legend=False, unit="%", minValue=0, maxValue=100),
                    source(SERVICE_CHECKS, scope="host", service="ping", interval="hour"),
                    "hdr.packet_loss_chart"),
        ),
    )),
    Category(1, "cat.top10", (
        # The suite's shortest definition; its English text is the one the suite ships.
        report(
            "rep.most_often_events", "", DETAILS,
            segment("seg.top_events", component(TABLE), source(EVENTS, limit=10, sorted=True),
                    "hdr.top_events"),
        ),
        report(
            "rep.least_available_hosts", "desc.least_available_hosts", DETAILS,
            segment("seg.top_least_available_hosts", component(TABLE),
                    source(AVAILABILITY, scope="all", groupBy="host", limit=10, sorted=True,
                           order="asc"),
                    "hdr.least_available_hosts"),
            segment("seg.downtime_of_these_hosts",
                    component(BAR_CHART, serie("serie.downtime", "downTime", "#C62828"),
                              height=300, legend=False),
                    source(AVAILABILITY, scope="all", groupBy="host", limit=10, sorted=True,
                           order="asc"),
                    "hdr.downtime_of_these_hosts"),
        ),
        report(
            "rep.slowest_services", "desc.slowest_services", DETAILS,
            segment("seg.top_slowest_services", component(TABLE),
                    source(SERVICE_CHECKS, scope="all", groupBy="service", limit=10,
                           sorted=True),
                    "hdr.slowest_services"),
            segment("seg.response_time",
                    component(BAR_CHART, RESPONSE_SERIES[0], height=300, legend=False,
                              unit="ms"),
                    source(SERVICE_CHECKS, scope="all", groupBy="service", limit=10,
                           sorted=True),
                    "hdr.slowest_services_chart"),
        ),
        report(
            "rep.most_loaded_processors", "desc.most_loaded_processors", DETAILS,
            segment("seg.top_loaded_processors",
                    component(BAR_CHART, PROCESSOR_TIME, height=300, legend=False, unit="%",
                              minValue=0, maxValue=100),
                    source(COUNTERS, scope="all", groupBy="host", aggregate="avg", limit=10,
                           sorted=True),
                    "hdr.loaded_processors_chart"),
            segment("seg.processor_usage", component(TABLE, PROCESSOR_TIME),
                    source(COUNTERS, scope="all", groupBy="host", aggregate="avg,max",
                           limit=10, sorted=True),
                    "hdr.loaded_processors_table"),
        ),
        report(
            "rep.most_used_memory", "desc.most_used_memory", DETAILS,
            segment("seg.top_memory", component(TABLE, MEMORY_IN_USE),
                    source(COUNTERS, scope="all", groupBy="host", aggregate="avg", limit=10,
                           sorted=True),
                    "hdr.memory_table"),
        ),
        report(
            "rep.least_free_disk_space", "desc.least_free_disk_space", DETAILS,
            segment("seg.top_fullest_disks", component(TABLE),
                    source(DISK_SPACE, scope="all", limit=10, sorted=True, order="asc"),
                    "hdr.fullest_disks", "ftr.low_disk_space"),
        ),
        report(
            "rep.most_used_applications", "desc.most_used_applications", DETAILS,
            segment("seg.top_applications", component(TABLE),
                    source(APPLICATIONS, scope="all", limit=10, sorted=True),
                    "hdr.applications_table"),
            applications_chart("all", PIE_CHART),
        ),
        report(
            "rep.most_visited_websites", "desc.most_visited_websites", DETAILS,
            segment("seg.top_websites", component(TABLE),
                    source(WEBSITES, scope="all", limit=10, sorted=True),
                    "hdr.websites_table"),
            websites_chart("all", "serie.visits"),
        ),
    )),
    Category(0, "cat.system_performance", (
        report(
            "rep.cpu_memory", "desc.cpu_memory", DETAILS,
            segment("seg.processor_usage",
                    component(LINE_CHART, PROCESSOR_TIME, height=280, legend=True, unit="%",
                              minValue=0, maxValue=100),
                    source(COUNTERS, scope="map", interval="hour", aggregate="avg"),
                    "hdr.processor_chart"),
            segment("seg.memory_usage",
                    component(LINE_CHART, MEMORY_IN_USE, height=280, legend=True, unit="%",
                              minValue=0, maxValue=100),
                    source(COUNTERS, scope="map", interval="hour", aggregate="avg"),
                    "hdr.memory_chart"),
            segment("seg.most_loaded_devices", component(TABLE, PROCESSOR_TIME),
                    source(COUNTERS, scope="map", groupBy="device", aggregate="avg", limit=10,
                           sorted=True),
                    "hdr.loaded_devices"),
        ),
        report(
            "rep.disk_space", "desc.disk_space", DETAILS,
            segment("seg.free_disk_space",
                    component(LINE_CHART, counter("seg.free_disk_space", "diskFree", "%"),
                              height=280, legend=True, unit="%", minValue=0, maxValue=100),
                    source(COUNTERS, scope="map", interval="day", aggregate="min"),
                    "hdr.free_space_chart"),
            segment("seg.disks_per_device", component(TABLE),
                    source(DISK_SPACE, scope="map", sorted=True),
                    "hdr.disks_table", "ftr.low_disk_space"),
        ),
    )),
    Category(0, "cat.user_activity", (
        report(
            "rep.logged_in_users", "desc.logged_in_users", DETAILS,
            logons_chart("map"),
            segment("seg.user_sessions", component(TABLE),
                    source(SESSIONS, scope="map", sorted=True), "hdr.sessions_table"),
        ),
        report(
            "rep.application_usage", "desc.application_usage", DETAILS,
            applications_chart("map"),
            segment("seg.application_usage_per_computer", component(TABLE),
                    source(APPLICATIONS, scope="map", groupBy="computer"),
                    "hdr.applications_per_computer"),
        ),
        report(
            "rep.website_visits", "desc.website_visits", DETAILS,
            websites_chart("map"),
            segment("seg.visits_per_computer", component(TABLE),
                    source(WEBSITES, scope="map", groupBy="computer"),
                    "hdr.visits_per_computer"),
        ),
        report("rep.printed_documents", "desc.printed_documents", DETAILS, *printouts("map")),
    )),
    Category(0, "cat.inventory", (
        report(
            "rep.hardware_inventory", "desc.hardware_inventory", DETAILS,
            segment("seg.hardware_per_computer", component(TABLE),
                    source(HARDWARE, scope="map", fields="cpu,memory,disks,network"),
                    "hdr.hardware_table"),
            segment("seg.operating_systems",
                    component(PIE_CHART, serie("serie.computers", "computerCount", "#37474F"),
                              height=280, legend=True, labels=True),
                    source(HARDWARE, scope="map", groupBy="operatingSystem"),
                    "hdr.systems_chart"),
        ),
        report(
            "rep.software_inventory", "desc.software_inventory", DETAILS,
            segment("rep.installed_software", component(TABLE),
                    source(SOFTWARE, scope="map", groupBy="application", sorted=True),
                    "hdr.software_table"),
            segment("seg.software_per_computer", component(TABLE),
                    source(SOFTWARE, scope="map", groupBy="computer", updates=False),
                    "hdr.software_per_computer", "ftr.no_updates"),
        ),
    )),
    Category(1, "cat.inventory", (
        report(
            "rep.hardware_summary", "desc.hardware_summary", DETAILS,
            segment("seg.processor_and_memory", component(TABLE),
                    source(HARDWARE, scope="host", fields="cpu,memory"),
                    "hdr.processors_and_memory"),
            segment("seg.disks_and_network", component(TABLE),
                    source(HARDWARE, scope="host", fields="disks,network"),
                    "hdr.disks_and_network"),
        ),
        report(
            "rep.installed_software", "desc.installed_software", DETAILS,
            segment("rep.installed_software", component(TABLE),
                    source(SOFTWARE, scope="host", sorted=True, updates=False),
                    "hdr.host_software"),
            segment("seg.system_updates", component(TABLE),
                    source(SOFTWARE, scope="host", sorted=True, updates=True),
                    "hdr.system_updates"),
        ),
        report("rep.software_changes", "desc.software_changes", DETAILS,
               *changes("software", "hdr.software_changes")),
        report("rep.hardware_changes", "desc.hardware_changes", DETAILS,
               *changes("hardware", "hdr.hardware_changes")),
        report(
            "rep.disk_drives", "desc.disk_drives", DETAILS,
            segment("seg.disk_drives", component(TABLE),
                    source(HARDWARE, scope="host", fields="disks"), "hdr.disk_drives"),
            segment("seg.partitions", component(TABLE),
                    source(DISK_SPACE, scope="host", groupBy="partition"), "hdr.partitions",
                    "ftr.low_disk_space"),
            segment("seg.space_per_partition",
                    component(BAR_CHART, serie("serie.used_space", "usedSpace", "#EF6C00"),
                              serie("serie.free_space", "freeSpace", "#2E7D32"), height=260,
                              legend=True, stacked=True),
                    source(DISK_SPACE, scope="host", groupBy="partition"),
                    "hdr.space_per_partition"),
        ),
    )),
    Category(1, "cat.user_activity", (
        report(
            "rep.host_user_sessions", "desc.host_user_sessions", DETAILS,
            logons_chart("host"),
            segment("seg.user_sessions", component(TABLE),
                    source(SESSIONS, scope="host", sorted=True), "hdr.host_sessions"),
        ),
        report(
            "rep.application_usage_time", "desc.application_usage_time", DETAILS,
            applications_chart("host", PIE_CHART),
            segment("seg.application_usage_per_user", component(TABLE),
                    source(APPLICATIONS, scope="host", groupBy="user"),
                    "hdr.applications_per_user"),
        ),
        report(
            "rep.website_activity", "desc.website_activity", DETAILS,
            websites_chart("host"),
            segment("seg.visits_per_user", component(TABLE),
                    source(WEBSITES, scope="host", groupBy="user"), "hdr.visits_per_user"),
        ),
        report("rep.printing_history", "desc.printing_history", DETAILS, *printouts("host")),
    )),
    Category(2, "cat.user_activity", (
        report(
            "rep.user_activity_summary", "desc.user_activity_summary", DETAILS,
            segment("seg.active_time_per_day",
                    component(BAR_CHART, serie("serie.active_time", "activeTime", "#00838F"),
                              height=260, legend=False),
                    source(SESSIONS, scope="user", groupBy="day"),
                    "hdr.active_time_chart"),
            segment("seg.user_sessions", component(TABLE),
                    source(SESSIONS, scope="user", sorted=True), "hdr.user_sessions"),
            layout="2",
        ),
        report(
            "rep.user_applications", "desc.user_applications", DETAILS,
            applications_chart("user"),
            segment("seg.application_usage_per_computer", component(TABLE),
                    source(APPLICATIONS, scope="user", groupBy="computer"),
                    "hdr.user_applications"),
            layout="2",
        ),
        report(
            "rep.user_websites", "desc.user_websites", DETAILS,
            websites_chart("user"),
            segment("seg.visits", component(TABLE),
                    source(WEBSITES, scope="user", sorted=True), "hdr.user_visits"),
            layout="2",
        ),
    )),
)


def text(value, language):
    if isinstance(value, T):
        return TEXTS[value.key][LANGUAGES.index(language)]
    return value


def xml_attribute(value):
    return (value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def xml(element, language):
    attributes = "".join(f' {name}="{xml_attribute(text(value, language))}"'
                         for name, value in element.attributes)
    if not element.children:
        return f"<{element.tag}{attributes}/>"
    inner = "".join(xml(child, language) for child in element.children)
    return f"<{element.tag}{attributes}>{inner}</{element.tag}>"


def dump():
    """The document as nested lists and dicts (dicts keep their member order)."""
    document = {}
    for language in LANGUAGES:
        categories = []
        for category in CATALOGUE:
            definitions = [{
                "reportType": category.report_type,
                "reportName": text(T(r.name), language),
                "definition": xml(r.element(), language) + "\r\n",
            } for r in category.reports]
            categories.append({
                "reportType": category.report_type,
                "reportDefinitions": definitions,
                "categoryName": text(T(category.name), language),
            })
        document[language] = categories
    return document


ESCAPES = {'"': '\\"', "\\": "\\\\", "/": "\\/", "\b": "\\b", "\t": "\\t", "\n": "\\n",
           "\f": "\\f", "\r": "\\r"}


def json_string(value):
    out = ['"']
    for ch in value:
        code = ord(ch)
        if ch in ESCAPES:
            out.append(ESCAPES[ch])
        elif 0x20 <= code <= 0x7F:
            out.append(ch)
        elif code <= 0xFFFF:
            out.append(f"\\u{code:04x}")
        else:
            code -= 0x10000
            out.append(f"\\u{0xD800 + (code >> 10):04x}\\u{0xDC00 + (code & 0x3FF):04x}")
    out.append('"')
    return "".join(out)


def json_text(value, level=0):
    """One member or element per line, one blank per level, as the program's writer does."""
    inner = "\r\n" + " " * (level + 1)
    if isinstance(value, dict):
        if not value:
            return "{}"
        members = (f"{json_string(k)}: {json_text(v, level + 1)}" for k, v in value.items())
        return "{" + inner + ("," + inner).join(members) + "\r\n" + " " * level + "}"
    if isinstance(value, list):
        if not value:
            return "[]"
        elements = (json_text(v, level + 1) for v in value)
        return "[" + inner + ("," + inner).join(elements) + "\r\n" + " " * level + "]"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    return json_string(value)


def check_catalogue():
    """Guards against slips in the tables above; the shape itself is tested in C++."""
    problems = []
    for key, translations in TEXTS.items():
        if len(translations) != len(LANGUAGES) or not all(translations):
            problems.append(f"{key}: needs {len(LANGUAGES)} non-empty texts")
    used = set()

    def collect(element):
        for _, value in element.attributes:
            if isinstance(value, T):
                used.add(value.key)
        for child in element.children:
            collect(child)

    for category in CATALOGUE:
        used.add(category.name)
        for r in category.reports:
            collect(r.element())
        for language in LANGUAGES:
            names = [text(T(r.name), language) for r in category.reports]
            if len(set(names)) != len(names):
                problems.append(f"{language}: two definitions of one name in {category.name}")
    problems += [f"{key}: not in TEXTS" for key in sorted(used - TEXTS.keys())]
    problems += [f"{key}: never used" for key in sorted(TEXTS.keys() - used)]
    if problems:
        sys.exit("make_report_dump: " + "; ".join(problems))


def generate():
    check_catalogue()
    return (json_text(dump()) + "\r\n").encode("ascii")


def main():
    parser = argparse.ArgumentParser(
        description="Writes or checks resources/SFREPORTSFULLDUMP.json, the default report dump.")
    parser.add_argument("--check", action="store_true",
                        help="exit 1 when the file differs from what would be generated")
    parser.add_argument("--output", type=Path, default=RESOURCE, help="the file to write or check")
    args = parser.parse_args()
    content = generate()
    if args.check:
        try:
            current = args.output.read_bytes()
        except OSError as error:
            print(f"{args.output}: {error.strerror}; run {sys.argv[0]}", file=sys.stderr)
            return 1
        if current != content:
            print(f"{args.output} is not what {sys.argv[0]} generates; run it", file=sys.stderr)
            return 1
        return 0
    args.output.write_bytes(content)
    return 0


if __name__ == "__main__":
    sys.exit(main())
