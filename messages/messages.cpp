// The catalogue's rows and the lookup of a text (see messages.h). The rows are packed at
// compile time into one array of characters and one of offsets, so that the catalogue holds no
// pointer: loading the launcher or the framework relocates nothing for it.
#include "messages/messages.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace tavrel::messages {
namespace {

// One text of the catalogue in its four languages. Rows are the editable form only: the lookup
// never reads them, because pack() copies their bytes into `packed` at compile time. A further
// language needs a field here, a term in packed_size(), an entry in pack()'s column list, an
// enumerator of Language, a larger language_count and a case in catalogue_language(), all in the
// same column order.
struct Row {
    // The row's position already decides where its text is stored, so the id adds nothing to the
    // lookup. It is here so that pack() can compare it with that position, which turns a
    // misplaced, repeated or forgotten row into a failed build instead of a wrong text on the
    // screen.
    Text id;
    // In each column {1} to {9} name an argument by number, not by where it stands, so a
    // translation may reorder or repeat them. The German room_after, for example, puts {3} before
    // {1} and {2}. A number must mean the same argument in all four columns, because callers pass
    // one argument list whatever the language is.
    std::string_view en;
    std::string_view de;
    std::string_view fr;
    std::string_view es;
};

// French puts a no-break space (U+00A0) before ? : ; so that a line never starts with one.
constexpr Row rows[] = {
    {Text::update_title, "Software Update: {1}", "Softwareaktualisierung: {1}",
     "Mise à jour logicielle\u00a0: {1}", "Actualización de software: {1}"},
    {Text::offer_available, "A new version of {1} is available.",
     "Eine neue Version von {1} ist verfügbar.", "Une nouvelle version de {1} est disponible.",
     "Hay una nueva versión de {1} disponible."},
    {Text::offer_ready, "A new version of {1} is ready to install.",
     "Eine neue Version von {1} ist bereit zur Installation.",
     "Une nouvelle version de {1} est prête à être installée.",
     "Una nueva versión de {1} está lista para instalarse."},
    {Text::offer_important, "An important update to {1} is available.",
     "Ein wichtiges Update für {1} ist verfügbar.",
     "Une mise à jour importante de {1} est disponible.",
     "Hay una actualización importante de {1} disponible."},
    {Text::offer_versions_available, "{1} {2} is now available; you have {3}.",
     "{1} {2} ist jetzt verfügbar; Sie haben {3}.",
     "{1} {2} est maintenant disponible\u00a0; vous avez la version {3}.",
     "{1} {2} ya está disponible; tiene la versión {3}."},
    {Text::offer_versions_ready, "{1} {2} is ready to install; you have {3}.",
     "{1} {2} ist bereit zur Installation; Sie haben {3}.",
     "{1} {2} est prêt à être installé\u00a0; vous avez la version {3}.",
     "{1} {2} está lista para instalarse; tiene la versión {3}."},
    {Text::offer_failed_before,
     "This version failed to start when it was installed last time, so the version you have was "
     "restored.",
     "Diese Version ließ sich nach ihrer letzten Installation nicht starten, deshalb wurde Ihre "
     "bisherige Version wiederhergestellt.",
     "Cette version n’a pas pu démarrer lors de sa dernière installation\u00a0; la version que "
     "vous aviez a donc été rétablie.",
     "Esta versión no pudo iniciarse la última vez que se instaló, por lo que se restauró la "
     "versión que tiene."},
    {Text::offer_skipped_before, "You chose to skip this version earlier.",
     "Sie haben diese Version früher übersprungen.",
     "Vous avez choisi d’ignorer cette version auparavant.",
     "Anteriormente eligió saltar esta versión."},
    {Text::offer_question_forced, "It is needed before {1} starts. Would you like to install it now?",
     "Das Update wird benötigt, bevor {1} startet. Möchten Sie es jetzt installieren?",
     "Cette mise à jour est nécessaire avant le démarrage de {1}. Voulez-vous l’installer "
     "maintenant\u00a0?",
     "Esta actualización es necesaria antes de que se inicie {1}. ¿Desea instalarla ahora?"},
    {Text::offer_question_important, "It is marked as important. Would you like to install it now?",
     "Das Update ist als wichtig gekennzeichnet. Möchten Sie es jetzt installieren?",
     "Cette mise à jour est signalée comme importante. Voulez-vous l’installer maintenant\u00a0?",
     "Esta actualización está marcada como importante. ¿Desea instalarla ahora?"},
    {Text::offer_question, "Would you like to install it now?",
     "Möchten Sie das Update jetzt installieren?",
     "Voulez-vous l’installer maintenant\u00a0?", "¿Desea instalarla ahora?"},
    {Text::offer_download_by_hand, "You can download it by hand from:\n{1}",
     "Sie können das Update hier selbst herunterladen:\n{1}",
     "Vous pouvez la télécharger vous-même ici\u00a0:\n{1}",
     "Puede descargarla manualmente desde:\n{1}"},
    // Access keys: unique among the buttons of every dialog, in every language.
    {Text::button_install, "_Install", "_Installieren", "_Installer", "_Instalar"},
    {Text::button_later, "_Later", "_Später", "_Plus tard", "Más _tarde"},
    {Text::button_skip, "_Skip This Version", "_Diese Version überspringen",
     "Ignorer cette _version", "_Saltar esta versión"},
    {Text::button_install_at_quit, "Install _when I quit", "Beim _Beenden installieren",
     "Installer en _quittant", "Instalar al _cerrar"},
    {Text::button_quit, "_Quit", "_Beenden", "_Quitter", "_Salir"},
    {Text::button_cancel, "_Cancel", "_Abbrechen", "_Annuler", "_Cancelar"},
    {Text::button_ok, "_OK", "_OK", "_OK", "_Aceptar"},

    {Text::notes_image, "[image]", "[Bild]", "[image]", "[imagen]"},
    {Text::notes_image_described, "[image: {1}]", "[Bild: {1}]", "[image\u00a0: {1}]", "[imagen: {1}]"},
    {Text::notes_cut, "[The release notes are longer; only their first {1} characters are shown.]",
     "[Die Versionshinweise sind länger; nur die ersten {1} Zeichen werden angezeigt.]",
     "[Les notes de version sont plus longues\u00a0; seuls leurs {1} premiers caractères sont "
     "affichés.]",
     "[Las notas de la versión son más largas; solo se muestran sus primeros {1} caracteres.]"},

    {Text::not_installable, "This update cannot be installed here.",
     "Dieses Update kann hier nicht installiert werden.",
     "Cette mise à jour ne peut pas être installée ici.",
     "Esta actualización no se puede instalar aquí."},
    {Text::not_installable_no_download, "The update feed gives no download for {1} {2}.",
     "Der Update-Feed bietet keinen Download für {1} {2} an.",
     "Le flux de mises à jour ne propose aucun téléchargement pour {1} {2}.",
     "La fuente de actualizaciones no ofrece ninguna descarga de {1} {2}."},
    {Text::not_installable_download, "You can download {1} {2} by hand from:\n{3}",
     "Sie können {1} {2} hier selbst herunterladen:\n{3}",
     "Vous pouvez télécharger {1} {2} vous-même ici\u00a0:\n{3}",
     "Puede descargar {1} {2} manualmente desde:\n{3}"},
    {Text::reason_no_update_key,
     "This copy of the application was packed without an update key, so updates can be offered "
     "but not installed.",
     "Diese Kopie der Anwendung wurde ohne Update-Schlüssel gepackt, daher können Updates "
     "angeboten, aber nicht installiert werden.",
     "Cette copie de l’application a été empaquetée sans clé de mise à jour\u00a0: les mises à "
     "jour peuvent être proposées, mais pas installées.",
     "Esta copia de la aplicación se empaquetó sin clave de actualización, por lo que las "
     "actualizaciones se pueden ofrecer, pero no instalar."},
    {Text::reason_invalid_update_key,
     "The TavrelPublicKey of this application's Info.plist is not a valid key, so updates can be "
     "offered but not installed.",
     "Der TavrelPublicKey in der Info.plist dieser Anwendung ist kein gültiger Schlüssel, daher "
     "können Updates angeboten, aber nicht installiert werden.",
     "La clé TavrelPublicKey de l’Info.plist de cette application n’est pas valide\u00a0: les "
     "mises à jour peuvent être proposées, mais pas installées.",
     "La clave TavrelPublicKey del Info.plist de esta aplicación no es válida, por lo que las "
     "actualizaciones se pueden ofrecer, pero no instalar."},
    {Text::reason_no_download, "The update feed gives no download for this version.",
     "Der Update-Feed bietet für diese Version keinen Download an.",
     "Le flux de mises à jour ne propose aucun téléchargement pour cette version.",
     "La fuente de actualizaciones no ofrece ninguna descarga para esta versión."},
    {Text::reason_host_cannot_download, "This application's host cannot download updates.",
     "Die Umgebung dieser Anwendung kann keine Updates herunterladen.",
     "L’environnement de cette application ne peut pas télécharger de mises à jour.",
     "El entorno de esta aplicación no puede descargar actualizaciones."},
    {Text::reason_folder_missing, "The application's folder {1} cannot be found.",
     "Der Ordner {1} der Anwendung wurde nicht gefunden.",
     "Le dossier {1} de l’application est introuvable.",
     "No se encuentra la carpeta {1} de la aplicación."},
    {Text::reason_other_owner, "The application at {1} belongs to another user.",
     "Die Anwendung unter {1} gehört einem anderen Benutzer.",
     "L’application située dans {1} appartient à un autre utilisateur.",
     "La aplicación de {1} pertenece a otro usuario."},
    {Text::reason_parent_not_writable, "The folder {1} that holds the application is not writable.",
     "Der Ordner {1}, der die Anwendung enthält, ist schreibgeschützt.",
     "Le dossier {1} qui contient l’application n’est pas accessible en écriture.",
     "No se puede escribir en la carpeta {1} que contiene la aplicación."},
    {Text::reason_replace_yourself,
     "To update, download the new version and replace the application yourself, or ask whoever "
     "installed it.",
     "Laden Sie zum Aktualisieren die neue Version herunter und ersetzen Sie die Anwendung "
     "selbst, oder wenden Sie sich an die Person, die sie installiert hat.",
     "Pour mettre à jour, téléchargez la nouvelle version et remplacez vous-même l’application, "
     "ou demandez-le à la personne qui l’a installée.",
     "Para actualizar, descargue la nueva versión y sustituya usted mismo la aplicación, o "
     "pídaselo a quien la instaló."},

    {Text::install_failed, "The update could not be installed.",
     "Das Update konnte nicht installiert werden.", "La mise à jour n’a pas pu être installée.",
     "No se pudo instalar la actualización."},
    {Text::install_not_downloaded, "The update could not be downloaded: {1}",
     "Das Update konnte nicht heruntergeladen werden: {1}",
     "La mise à jour n’a pas pu être téléchargée\u00a0: {1}",
     "No se pudo descargar la actualización: {1}"},
    {Text::up_to_date, "You're up to date.", "Sie sind auf dem neuesten Stand.",
     "Vous êtes à jour.", "Tiene la versión más reciente."},
    {Text::up_to_date_details, "{1} {2} is currently the newest version available.",
     "{1} {2} ist derzeit die neueste verfügbare Version.",
     "{1} {2} est actuellement la version la plus récente disponible.",
     "{1} {2} es actualmente la versión más reciente disponible."},
    {Text::check_failed, "The update check failed.",
     "Die Suche nach Updates ist fehlgeschlagen.", "La recherche de mises à jour a échoué.",
     "La búsqueda de actualizaciones ha fallado."},
    // Why a check the user asked for failed. The URL session's own texts (English, which its
    // errors and the log carry) are these rows' English column.
    {Text::feed_not_downloaded, "The update feed could not be downloaded: {1}",
     "Der Update-Feed konnte nicht heruntergeladen werden: {1}",
     "Le flux de mises à jour n’a pas pu être téléchargé\u00a0: {1}",
     "No se pudo descargar la fuente de actualizaciones: {1}"},
    {Text::feed_http_status, "the server answered with HTTP status {1}.",
     "der Server antwortete mit dem HTTP-Status {1}.", "le serveur a répondu avec le statut HTTP {1}.",
     "el servidor respondió con el estado HTTP {1}."},
    {Text::feed_http_status_for, "the server answered with HTTP status {1} for {2}.",
     "der Server antwortete mit dem HTTP-Status {1} für {2}.",
     "le serveur a répondu avec le statut HTTP {1} pour {2}.",
     "el servidor respondió con el estado HTTP {1} para {2}."},
    {Text::feed_no_data, "no data arrived.", "es sind keine Daten angekommen.",
     "aucune donnée n’est arrivée.", "no llegó ningún dato."},
    {Text::feed_no_item_with_version, "The update feed has no item with a version.",
     "Der Update-Feed enthält keinen Eintrag mit einer Version.",
     "Le flux de mises à jour ne contient aucune entrée avec une version.",
     "La fuente de actualizaciones no contiene ninguna entrada con una versión."},
    {Text::check_no_feed_url, "No update feed is set: the Info.plist has no TavrelFeedURL.",
     "Es ist kein Update-Feed festgelegt: Die Info.plist enthält keinen Eintrag TavrelFeedURL.",
     "Aucun flux de mises à jour n’est défini\u00a0: le fichier Info.plist n’a pas d’entrée TavrelFeedURL.",
     "No hay ninguna fuente de actualizaciones definida: el Info.plist no tiene la entrada TavrelFeedURL."},
    {Text::check_no_bundle_version, "The Info.plist has no CFBundleVersion to compare updates with.",
     "Die Info.plist enthält keine CFBundleVersion, mit der sich Updates vergleichen ließen.",
     "Le fichier Info.plist n’a pas de CFBundleVersion à laquelle comparer les mises à jour.",
     "El Info.plist no tiene ninguna CFBundleVersion con la que comparar las actualizaciones."},
    {Text::check_not_started, "The update check could not start: {1}",
     "Die Suche nach Updates konnte nicht beginnen: {1}",
     "La recherche de mises à jour n’a pas pu commencer\u00a0: {1}",
     "La búsqueda de actualizaciones no pudo comenzar: {1}"},
    {Text::feed_refused, "The update feed was refused: {1}",
     "Der Update-Feed wurde abgelehnt: {1}",
     "Le flux de mises à jour a été refusé\u00a0: {1}",
     "La fuente de actualizaciones fue rechazada: {1}"},
    {Text::feed_cannot_be_checked, "The update feed cannot be checked: {1}.",
     "Der Update-Feed kann nicht geprüft werden: {1}.",
     "Le flux de mises à jour ne peut pas être vérifié\u00a0: {1}.",
     "No se puede comprobar la fuente de actualizaciones: {1}."},
    {Text::feed_not_read, "The update feed could not be read: {1}",
     "Der Update-Feed konnte nicht gelesen werden: {1}",
     "Le flux de mises à jour n’a pas pu être lu\u00a0: {1}",
     "No se pudo leer la fuente de actualizaciones: {1}"},
    {Text::feed_no_signature_line, "The update feed carries no signature line.",
     "Der Update-Feed trägt keine Signaturzeile.",
     "Le flux de mises à jour ne porte aucune ligne de signature.",
     "La fuente de actualizaciones no lleva ninguna línea de firma."},
    {Text::feed_signature_not_base64, "The update feed's signature line holds no base64 signature.",
     "Die Signaturzeile des Update-Feeds enthält keine Base64-Signatur.",
     "La ligne de signature du flux de mises à jour ne contient aucune signature base64.",
     "La línea de firma de la fuente de actualizaciones no contiene ninguna firma en base64."},
    {Text::feed_rotation_not_base64, "key rotation {1} of the update feed is not a base64 key and signature.",
     "Schlüsselwechsel {1} des Update-Feeds ist kein Base64-Schlüssel mit Signatur.",
     "le changement de clé {1} du flux de mises à jour n’est pas une clé avec une signature en base64.",
     "el cambio de clave {1} de la fuente de actualizaciones no es una clave con una firma en base64."},
    {Text::feed_rotation_not_trusted, "key rotation {1} of the update feed is not signed by a key this installation trusts.",
     "Schlüsselwechsel {1} des Update-Feeds ist nicht mit einem Schlüssel signiert, dem diese Installation vertraut.",
     "le changement de clé {1} du flux de mises à jour n’est pas signé par une clé à laquelle cette installation fait confiance.",
     "el cambio de clave {1} de la fuente de actualizaciones no está firmado por una clave en la que confíe esta instalación."},
    {Text::feed_not_signed_by_trusted_key, "The update feed is not signed by a key this installation trusts.",
     "Der Update-Feed ist nicht mit einem Schlüssel signiert, dem diese Installation vertraut.",
     "Le flux de mises à jour n’est pas signé par une clé à laquelle cette installation fait confiance.",
     "La fuente de actualizaciones no está firmada por una clave en la que confíe esta instalación."},
    {Text::feed_no_bundle_identifier, "The update feed names no bundle identifier.",
     "Der Update-Feed nennt keine Bundle-Kennung.",
     "Le flux de mises à jour ne nomme aucun identifiant de bundle.",
     "La fuente de actualizaciones no indica ningún identificador de paquete."},
    {Text::feed_no_sequence, "The update feed has no valid sequence number.",
     "Der Update-Feed hat keine gültige Folgenummer.",
     "Le flux de mises à jour n’a pas de numéro de séquence valide.",
     "La fuente de actualizaciones no tiene un número de secuencia válido."},
    {Text::feed_no_expiry, "The update feed has no valid expiry time.",
     "Der Update-Feed hat keine gültige Ablaufzeit.",
     "Le flux de mises à jour n’a pas d’heure d’expiration valide.",
     "La fuente de actualizaciones no tiene una hora de caducidad válida."},
    {Text::feed_expired, "The update feed expired at {1}; its publisher has not renewed it.",
     "Der Update-Feed ist am {1} abgelaufen; sein Herausgeber hat ihn nicht erneuert.",
     "Le flux de mises à jour a expiré le {1}\u00a0; son éditeur ne l’a pas renouvelé.",
     "La fuente de actualizaciones caducó el {1}; su editor no la ha renovado."},
    {Text::feed_for_other_application, "The update feed is for {1}, not for this application ({2}).",
     "Der Update-Feed ist für {1} bestimmt, nicht für diese Anwendung ({2}).",
     "Le flux de mises à jour est destiné à {1}, pas à cette application ({2}).",
     "La fuente de actualizaciones es para {1}, no para esta aplicación ({2})."},
    {Text::feed_older_than_accepted, "The update feed is older than one this installation has accepted (sequence {1} after {2}); it may be a replay.",
     "Der Update-Feed ist älter als einer, den diese Installation schon angenommen hat (Folgenummer {1} nach {2}); es könnte sich um eine Wiedereinspielung handeln.",
     "Le flux de mises à jour est plus ancien qu’un flux que cette installation a déjà accepté (séquence {1} après {2})\u00a0; il peut s’agir d’un rejeu.",
     "La fuente de actualizaciones es más antigua que otra que esta instalación ya aceptó (secuencia {1} después de {2}); puede tratarse de una repetición."},
    {Text::feed_not_xml, "The update feed is not valid XML: {1} (at byte {2}).",
     "Der Update-Feed ist kein gültiges XML: {1} (bei Byte {2}).",
     "Le flux de mises à jour n’est pas un XML valide\u00a0: {1} (à l’octet {2}).",
     "La fuente de actualizaciones no es XML válido: {1} (en el byte {2})."},
    {Text::feed_declares_entities, "The update feed declares XML entities, which are not accepted.",
     "Der Update-Feed deklariert XML-Entitäten, die nicht angenommen werden.",
     "Le flux de mises à jour déclare des entités XML, qui ne sont pas acceptées.",
     "La fuente de actualizaciones declara entidades XML, que no se aceptan."},
    {Text::feed_no_channel, "The update feed has no <rss><channel> element.",
     "Der Update-Feed hat kein <rss><channel>-Element.",
     "Le flux de mises à jour n’a pas d’élément <rss><channel>.",
     "La fuente de actualizaciones no tiene ningún elemento <rss><channel>."},
    {Text::url_timed_out, "The request timed out.", "Die Zeit für die Anfrage ist abgelaufen.",
     "Le délai de la requête a expiré.", "Se agotó el tiempo de espera de la solicitud."},
    {Text::url_cannot_find_host, "A server with the specified hostname could not be found.",
     "Ein Server mit dem angegebenen Hostnamen wurde nicht gefunden.",
     "Aucun serveur portant le nom d’hôte indiqué n’a été trouvé.",
     "No se encontró ningún servidor con el nombre de host indicado."},
    {Text::url_cannot_connect, "Could not connect to the server.",
     "Es konnte keine Verbindung zum Server hergestellt werden.",
     "Impossible de se connecter au serveur.", "No se pudo conectar con el servidor."},
    {Text::url_connection_lost, "The network connection was lost.",
     "Die Netzwerkverbindung wurde unterbrochen.", "La connexion réseau a été perdue.",
     "Se perdió la conexión de red."},
    {Text::url_secure_connection_failed,
     "An SSL error has occurred and a secure connection to the server cannot be made.",
     "Ein SSL-Fehler ist aufgetreten, daher kann keine sichere Verbindung zum Server hergestellt "
     "werden.",
     "Une erreur SSL s’est produite et aucune connexion sécurisée au serveur ne peut être établie.",
     "Se ha producido un error de SSL y no se puede establecer una conexión segura con el servidor."},
    {Text::url_not_found, "The requested URL was not found on this server.",
     "Die angeforderte URL wurde auf diesem Server nicht gefunden.",
     "L’URL demandée est introuvable sur ce serveur.",
     "La URL solicitada no se encontró en este servidor."},
    // The session's lower-case texts follow a colon ("could not be downloaded: bad URL").
    {Text::url_unknown_error, "unknown error", "unbekannter Fehler", "erreur inconnue", "error desconocido"},
    {Text::url_bad_url, "bad URL", "ungültige URL", "URL non valide", "URL no válida"},
    {Text::url_unsupported_url, "unsupported URL", "nicht unterstützte URL", "URL non prise en charge",
     "URL no admitida"},
    {Text::url_too_many_redirects, "too many HTTP redirects", "zu viele HTTP-Weiterleitungen",
     "trop de redirections HTTP", "demasiadas redirecciones HTTP"},
    {Text::url_exceeds_maximum_size, "resource exceeds maximum size",
     "die Ressource überschreitet die Höchstgröße", "la ressource dépasse la taille maximale",
     "el recurso supera el tamaño máximo"},
    {Text::install_address_not_secure, "The update's address is neither https nor a local http address: {1}",
     "Die Adresse des Updates ist weder https noch eine lokale http-Adresse: {1}",
     "L’adresse de la mise à jour n’est ni en https ni une adresse http locale\u00a0: {1}",
     "La dirección de la actualización no es https ni una dirección http local: {1}"},
    {Text::install_no_digest, "The update feed gives no valid SHA-256 for the archive.",
     "Der Update-Feed gibt für das Archiv keinen gültigen SHA-256-Wert an.",
     "Le flux de mises à jour ne donne aucun SHA-256 valide pour l’archive.",
     "La fuente de actualizaciones no da ningún SHA-256 válido para el archivo."},
    {Text::install_no_length, "The update feed gives no length for the archive.",
     "Der Update-Feed gibt für das Archiv keine Länge an.",
     "Le flux de mises à jour ne donne aucune taille pour l’archive.",
     "La fuente de actualizaciones no da ningún tamaño para el archivo."},
    {Text::install_cannot_verify, "The update cannot be verified.",
     "Das Update kann nicht geprüft werden.",
     "La mise à jour ne peut pas être vérifiée.",
     "No se puede verificar la actualización."},
    {Text::install_cannot_download_here, "The update cannot be downloaded here.",
     "Das Update kann hier nicht geladen werden.",
     "La mise à jour ne peut pas être téléchargée ici.",
     "La actualización no se puede descargar aquí."},
    {Text::install_cannot_download_into, "The update cannot be downloaded into {1}: {2}.",
     "Das Update kann nicht nach {1} geladen werden: {2}.",
     "La mise à jour ne peut pas être téléchargée dans {1}\u00a0: {2}.",
     "La actualización no se puede descargar en {1}: {2}."},
    {Text::install_not_installed, "The update could not be installed: {1}.",
     "Das Update konnte nicht installiert werden: {1}.",
     "La mise à jour n’a pas pu être installée\u00a0: {1}.",
     "No se pudo instalar la actualización: {1}."},
    // Room for an install
    {Text::room_needed, "The update needs {1} in {2} and {3} kept free beside it, but only {4} are free.",
     "Das Update braucht {1} in {2} und daneben {3} frei gehaltenen Platz, aber nur {4} sind frei.",
     "La mise à jour a besoin de {1} dans {2} et de {3} laissés libres à côté, mais seuls {4} sont libres.",
     "La actualización necesita {1} en {2} y {3} libres aparte, pero solo hay {4} libres."},
    {Text::room_cannot_unpack, "The update cannot be unpacked in {1}: only {2} are free, and {3} are kept free.",
     "Das Update kann in {1} nicht entpackt werden: nur {2} sind frei, und {3} werden frei gehalten.",
     "La mise à jour ne peut pas être décompressée dans {1}\u00a0: seuls {2} sont libres, et {3} sont laissés libres.",
     "La actualización no se puede descomprimir en {1}: solo hay {2} libres, y se reservan {3} libres."},
    {Text::room_too_few_files, "The update cannot be unpacked in {1}: its file system can take only {2} more files.",
     "Das Update kann in {1} nicht entpackt werden: sein Dateisystem fasst nur noch {2} Dateien.",
     "La mise à jour ne peut pas être décompressée dans {1}\u00a0: son système de fichiers ne peut plus accueillir que {2} fichiers.",
     "La actualización no se puede descomprimir en {1}: su sistema de archivos solo admite {2} archivos más."},
    {Text::room_after, "Installing the update would leave less than {1} or {2} files free in {3}, too little for the application to run well.",
     "Nach der Installation des Updates blieben in {3} weniger als {1} oder {2} Dateien frei, zu wenig, damit die Anwendung gut läuft.",
     "L’installation de la mise à jour laisserait moins de {1} ou de {2} fichiers libres dans {3}, trop peu pour que l’application fonctionne bien.",
     "Instalar la actualización dejaría menos de {1} o {2} archivos libres en {3}, demasiado poco para que la aplicación funcione bien."},
    {Text::room_beyond_declared, "The update's archive expands to more than the {1} bytes that its feed declares.",
     "Das Archiv des Updates entpackt sich zu mehr als den {1} Bytes, die sein Feed angibt.",
     "L’archive de la mise à jour se décompresse en plus des {1} octets que déclare son flux.",
     "El archivo de la actualización se descomprime en más de los {1} bytes que declara su fuente."},
    {Text::room_beyond_free, "The update's archive expands to more than the {1} that {2} can take while {3} are kept free.",
     "Das Archiv des Updates entpackt sich zu mehr als den {1}, die {2} aufnehmen kann, während {3} frei gehalten werden.",
     "L’archive de la mise à jour se décompresse en plus des {1} que {2} peut accueillir tout en laissant {3} libres.",
     "El archivo de la actualización se descomprime en más de los {1} que caben en {2} dejando {3} libres."},
    {Text::room_free_some, "Free some space there and try again.",
     "Schaffen Sie dort Platz und versuchen Sie es erneut.",
     "Libérez de l’espace à cet endroit et réessayez.",
     "Libere espacio allí y vuelva a intentarlo."},
    {Text::megabytes, "{1} MB",
     "{1} MB",
     "{1} Mo",
     "{1} MB"},
    {Text::installing, "Installing {1} {2} ...", "{1} {2} wird installiert …",
     "Installation de {1} {2}…", "Instalando {1} {2}…"},
    {Text::megabytes_of, "{1} of {2} MB", "{1} von {2} MB", "{1} sur {2} Mo", "{1} de {2} MB"},
    {Text::decimal_separator, ".", ",", ",", ","},

    {Text::terminal_or, "{1} or {2}", "{1} oder {2}", "{1} ou {2}", "{1} o {2}"},
    {Text::terminal_question, "{1}? [{2}] ", "{1}? [{2}] ", "{1}\u00a0? [{2}] ", "¿{1}? [{2}] "},
    {Text::terminal_press_enter_to_cancel, "Press Enter to cancel.",
     "Zum Abbrechen die Eingabetaste drücken.", "Appuyez sur Entrée pour annuler.",
     "Pulse Intro para cancelar."},

    {Text::internal_error, "The application has experienced an internal error and must quit.",
     "In der Anwendung ist ein interner Fehler aufgetreten. Sie muss beendet werden.",
     "L’application a rencontré une erreur interne et doit être fermée.",
     "La aplicación ha sufrido un error interno y debe cerrarse."},
    {Text::unknown_error, "An unknown error occurred.", "Ein unbekannter Fehler ist aufgetreten.",
     "Une erreur inconnue s’est produite.", "Se ha producido un error desconocido."},
    {Text::the_application, "The application", "Die Anwendung", "L’application", "La aplicación"},
    {Text::rolled_back,
     "{1} {2} ended before it could start after an update, so version {3} has been restored.",
     "{1} {2} wurde nach einem Update beendet, bevor es starten konnte; daher wurde Version {3} "
     "wiederhergestellt.",
     "{1} {2} s’est arrêté avant d’avoir pu démarrer après une mise à jour\u00a0; la version {3} a "
     "donc été rétablie.",
     "{1} {2} se cerró antes de poder iniciarse tras una actualización, por lo que se ha "
     "restaurado la versión {3}."},
    {Text::rolled_back_details,
     "The update did not start. The version you had before is back in its place.",
     "Das Update ließ sich nicht starten. Ihre vorherige Version ist wieder an ihrem Platz.",
     "La mise à jour n’a pas démarré. La version que vous aviez auparavant a repris sa place.",
     "La actualización no se inició. La versión que tenía antes ha vuelto a su lugar."},
    {Text::restored_cannot_start, "Cannot start the restored version {1}.",
     "Die wiederhergestellte Version {1} kann nicht gestartet werden.",
     "Impossible de démarrer la version rétablie {1}.",
     "No se puede iniciar la versión restaurada {1}."},
    {Text::replaced_cannot_start,
     "The application at {1} was replaced while this copy waited, and no version there can be "
     "started; start it again.",
     "Die Anwendung unter {1} wurde ersetzt, während diese Kopie wartete, und dort lässt sich "
     "keine Version starten. Starten Sie sie erneut.",
     "L’application située dans {1} a été remplacée pendant que cette copie attendait, et aucune "
     "version ne peut y être démarrée. Relancez-la.",
     "La aplicación de {1} se sustituyó mientras esta copia esperaba y no se puede iniciar "
     "ninguna versión allí. Iníciela de nuevo."},

    {Text::launch_configuration_damaged,
     "The launch configuration burned into this launcher is damaged: {1}.",
     "Die in diesen Starter eingebrannte Startkonfiguration ist beschädigt: {1}.",
     "La configuration de lancement inscrite dans ce lanceur est endommagée\u00a0: {1}.",
     "La configuración de inicio grabada en este lanzador está dañada: {1}."},
    {Text::java_thread_not_started, "Failed to start the thread of the Java application: {1}",
     "Der Thread der Java-Anwendung konnte nicht gestartet werden: {1}",
     "Impossible de démarrer le thread de l’application Java\u00a0: {1}",
     "No se pudo iniciar el hilo de la aplicación Java: {1}"},
    {Text::jvm_not_created, "Failed to create JVM: Error {1}",
     "Die JVM konnte nicht erstellt werden: Fehler {1}", "Impossible de créer la JVM\u00a0: erreur {1}",
     "No se pudo crear la JVM: error {1}"},
    {Text::executable_path_too_long, "Path to executable is too long, have {1} bytes buffer space.",
     "Der Pfad zur ausführbaren Datei ist zu lang: Es ist nur Platz für {1} Bytes.",
     "Le chemin de l’exécutable est trop long\u00a0: la place prévue est de {1} octets.",
     "La ruta del ejecutable es demasiado larga: solo hay espacio para {1} bytes."},
    {Text::path_holds_colon,
     "Cannot start from {1}: its path contains ':', which Java uses to separate the entries of "
     "its class path; move the application to a folder without ':' in its path.",
     "Start aus {1} nicht möglich: Der Pfad enthält „:“, womit Java die Einträge seines "
     "Klassenpfads trennt. Verschieben Sie die Anwendung in einen Ordner ohne „:“ im Pfad.",
     "Impossible de démarrer depuis {1}\u00a0: son chemin contient «\u00a0:\u00a0», que Java utilise "
     "pour séparer les entrées de son chemin de classes. Déplacez l’application dans un dossier "
     "dont le chemin ne contient pas «\u00a0:\u00a0».",
     "No se puede iniciar desde {1}: su ruta contiene «:», que Java usa para separar las "
     "entradas de su ruta de clases. Mueva la aplicación a una carpeta sin «:» en su ruta."},
    {Text::no_main_method, "The Java-side launcher did not provide the application's main method.",
     "Der Java-seitige Starter hat die main-Methode der Anwendung nicht geliefert.",
     "Le lanceur côté Java n’a pas fourni la méthode main de l’application.",
     "El lanzador del lado de Java no proporcionó el método main de la aplicación."},
    {Text::updater_natives_missing,
     "The application's updater class has no matching native method; online update checks are "
     "not available.",
     "Die Updater-Klasse der Anwendung hat keine passende native Methode, daher sind "
     "Online-Updateprüfungen nicht verfügbar.",
     "La classe de mise à jour de l’application n’a pas de méthode native correspondante\u00a0: la "
     "recherche de mises à jour en ligne n’est pas disponible.",
     "La clase de actualización de la aplicación no tiene ningún método nativo correspondiente, "
     "por lo que la búsqueda de actualizaciones en línea no está disponible."},
};

// Taken from the array itself, so a new row enlarges the offsets, the packing loop and the range
// check of pattern() together.
constexpr std::size_t row_count = std::size(rows);
// Works together with the order check in pack(): this one fixes how many rows there are, that one
// requires row i to carry the id with value i. Both together mean that each id from 0 up to
// Text::count has exactly one row, which is what allows pattern() to use an id as a row number
// without searching.
static_assert(row_count == static_cast<std::size_t>(Text::count), "a row for every text");

// Adds up the bytes of the columns in a pass of its own, because the length of Packed::chars is
// part of its type and must be a constant before pack() can fill it. It has to add the same
// columns that pack() copies. Too small a sum makes pack() write past the array, which is no
// constant expression and stops the build; too large a sum leaves unused zero bytes at the end.
consteval std::size_t packed_size()
{
    std::size_t size = 0;
    // The sizes are bytes, not characters, so an accented letter in UTF-8 counts as two. No
    // terminator is added: the button_ok row takes 3 + 3 + 3 + 8 = 17 bytes.
    for (const Row& row : rows)
        size += row.en.size() + row.de.size() + row.fr.size() + row.es.size();
    return size;
}

// The form of the catalogue that is read at run time. A text is found by two neighbouring offsets,
// its own start and the start of the next one, so no lengths are stored. Offsets of 32 bits are
// enough for 4 GiB of text and take half the room of a 64-bit size.
struct Packed {
    // The texts lie end to end with neither a separator nor a zero byte between them. A text
    // therefore cannot be handed on as a C string from its start alone; its length has to go with
    // it.
    std::array<char, packed_size()> chars{};
    // Where each (row, language) text starts, row by row in column order, and the end.
    std::array<std::uint32_t, row_count * language_count + 1> starts{};
};

// Copies the texts one after another and notes where each begins. Row 0 shows the result: its
// English text has 20 bytes and its German one 27, so the first offsets are 0, 20 and 47, the last
// being where the French text starts. Being consteval, it runs in the compiler or not at all, so a
// start of the program spends no time on it and its errors are build errors.
consteval Packed pack()
{
    // This local object hides nothing yet, as the constant of the same name is declared only after
    // this function.
    Packed packed;
    // `at` is the next free byte of `chars` and `slot` the next free entry of `starts`. They
    // advance at different rates, `at` by one for each byte and `slot` by one for each text, and
    // neither is ever reset between rows.
    std::uint32_t at = 0;
    std::size_t slot = 0;
    for (std::size_t i = 0; i < row_count; ++i) {
        // A row out of the enumeration's order makes this call no constant: the build fails.
        if (rows[i].id != static_cast<Text>(i))
            throw "the catalogue's rows must follow the order of Text";
        // The order here must be that of the enumerators of Language, because pattern() takes the
        // enumerator's value as the column number. Exchanging two entries would still compile, as
        // the row checks look only at ids, and users of one language would then read the other.
        for (std::string_view column : {rows[i].en, rows[i].de, rows[i].fr, rows[i].es}) {
            // The start is noted before any byte is copied, so an empty column would be stored
            // correctly too: its start and the next one would be equal, which pattern() turns into
            // an empty view.
            packed.starts[slot++] = at;
            for (char c : column)
                packed.chars[at++] = c;
        }
    }
    // The closing offset, one more than there are texts. After the loops `slot` is row_count * 4
    // and `at` is the total number of bytes. Without this entry the last Spanish text would have
    // no following start to take its length from.
    packed.starts[slot] = at;
    return packed;
}

// A constant known at compile time needs no initialisation when the program loads, so texts can be
// looked up from static initialisers of other files and from several threads at once without a
// lock. It is never modified or destroyed, which is why the views that pattern() returns stay
// valid for the life of the program.
constexpr Packed packed = pack();

// Replaces the placeholders of a pattern in one pass from left to right. "{1} or {2}" with "Later"
// and "Quit" gives "Later or Quit". The text of an argument is appended as it is and not searched
// again, so a file name or server message that happens to contain "{2}" appears literally and
// cannot pull in another argument. `arguments` may be null when `count` is 0, since it is then
// never read.
std::string filled(std::string_view pattern, const std::string_view* arguments, std::size_t count)
{
    std::string out;
    // The 32 bytes are only an allowance for arguments that are longer than their placeholders. A
    // long path or address goes beyond it, and the string then grows as usual, so the number has
    // no effect on the result.
    out.reserve(pattern.size() + 32);
    // Going byte by byte is correct for UTF-8: the bytes of a multi-byte character are all 0x80 or
    // above, so none of them can be mistaken for a brace or a digit, and copying them in order
    // keeps the character whole.
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // The length test comes before the reads of the next two bytes and keeps them inside the
        // pattern, which has no terminator to stop at. Just one digit from 1 to 9 between braces
        // counts as a placeholder. "{0}", "{12}" and a "{1" at the very end do not match and are
        // copied as ordinary text, so a pattern can use at most nine arguments.
        if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 1] >= '1' &&
            pattern[i + 1] <= '9' && pattern[i + 2] == '}') {
            // Placeholders count from 1 and the array from 0, so "{3}" selects arguments[2]. The
            // condition above has limited the digit to '1' to '9', so the subtraction gives 0 to 8
            // and cannot go below zero.
            const std::size_t n = static_cast<std::size_t>(pattern[i + 1] - '1');
            // A placeholder without an argument is dropped rather than shown or treated as an
            // error: "{1} MB" with no arguments becomes " MB". Arguments that no placeholder names
            // are ignored in the same quiet way.
            if (n < count)
                out += arguments[n];
            // Two steps here and one from the loop pass the three bytes of the placeholder. For
            // "{1} MB" the index goes from 0 to 2 and then to 3, the space.
            i += 2;
            continue;
        }
        // Reached by every byte that does not begin a placeholder, a lone opening brace included.
        out += pattern[i];
    }
    return out;
}

}  // namespace

// Finds the unfilled text of an id in one language by arithmetic alone, with no search and no
// allocation. The view points into `packed`, so the caller owns nothing and may keep it, but must
// use its size, as the next text follows directly. The placeholders and the access mark of a
// button label are still in it.
std::string_view pattern(Text id, Language language)
{
    const auto row = static_cast<std::size_t>(id);
    const auto column = static_cast<std::size_t>(language);
    // Enumerations can hold values that name no row or language, Text::count being one such id.
    // Both parts need their own test: a column of 4 would still give a valid slot in most rows,
    // and would return the English text of the row after. The empty view returned instead passes
    // through filled() as an empty string.
    if (row >= row_count || column >= static_cast<std::size_t>(language_count))
        return {};
    // The same numbering that pack() produced, row by row with four columns each: Spanish, column
    // 3, of row 2 is slot 2 * 4 + 3 = 11.
    const std::size_t slot = row * language_count + column;
    // For the German update_title the slot is 1, so the view begins at starts[1] = 20 and has
    // starts[2] - starts[1] = 47 - 20 = 27 bytes. Reading one entry further is within bounds even
    // for the highest slot because of the closing offset.
    return {packed.chars.data() + packed.starts[slot], packed.starts[slot + 1] - packed.starts[slot]};
}

// Fills a text in a language that the caller names, without consulting the environment. The result
// is a string of its own, so the arguments need to live only until the call returns, and temporary
// strings written inside the braces of the call are fine.
std::string text_in(Language language, Text id, std::initializer_list<std::string_view> arguments)
{
    // An initializer_list keeps its elements in one contiguous array, so its begin() can serve as
    // the pointer that filled() indexes.
    return filled(pattern(id, language), arguments.begin(), arguments.size());
}

// The same for a Message, which carries the id and the arguments instead of a finished text. The
// choice of language is thereby left to the moment of showing, and one Message can be given in
// several languages.
std::string text_in(Language language, const Message& message)
{
    // filled() indexes an array of views, so one is built over the message's arguments. The views
    // only refer to the characters held by `message`, which the caller keeps alive during the
    // call, and filled() copies what it uses before the vector goes out of scope.
    std::vector<std::string_view> arguments(message.arguments.begin(), message.arguments.end());
    return filled(pattern(message.id, language), arguments.data(), arguments.size());
}

// Fills a text in the language shown to the user. With LANG set to fr_FR.UTF-8 and the two LC_
// variables unset, the tag is "fr" and the French column is used; with it_IT.UTF-8 the tag "it"
// has no column and English is used. As the choice is made once, a later change of the environment
// cannot mix two languages in one process.
std::string text(Text id, std::initializer_list<std::string_view> arguments)
{
    return text_in(shown_language(), id, arguments);
}

// The arguments are inserted unchanged and are not translated. An argument that is itself a text
// of the catalogue, such as the reason after a colon, must already be in the shown language when
// the Message is made.
std::string text(const Message& message)
{
    return text_in(shown_language(), message);
}

// Gives the English form of the same Message that text() shows in the user's language, so one
// value can serve both a dialog and a line that must read the same on every system. It does not
// call shown_language(), so using it neither reads the environment nor settles the language for
// later texts.
std::string english(const Message& message)
{
    return text_in(Language::en, message);
}

// Returns the letter after the first underscore of a label in lower case, or 0 when the label
// offers no key. "_Quit" gives 'q' and "Más _tarde" gives 't'. Since the mark stands in the
// translated label, the key changes with the language, and callers should take it from the label
// that is shown rather than assume a fixed letter.
char access_key(std::string_view label)
{
    const std::size_t mark = label.find('_');
    // The test for npos is needed in its own right: npos + 1 wraps round to 0, so the second test
    // alone would let a label without a mark through and take its first letter as the key. The
    // second test covers a mark at the very end, which has no letter after it.
    if (mark == std::string_view::npos || mark + 1 >= label.size())
        return 0;
    const char key = label[mark + 1];
    // Written out for ASCII instead of calling tolower(), whose result depends on the locale of
    // the process and which is undefined for negative char values. Labels may capitalise the
    // marked letter or not, and the key comes out the same.
    if (key >= 'A' && key <= 'Z')
        return static_cast<char>(key - 'A' + 'a');
    // Only ASCII letters are keys. For a digit, a second underscore or an accented letter the
    // result is 0; in the last case the byte after the mark is merely the first of several, and
    // could not stand for the letter on its own. A translator should therefore mark an unaccented
    // letter.
    return key >= 'a' && key <= 'z' ? key : 0;
}

std::string without_access_mark(std::string_view label)
{
    std::string out(label);
    // Only the first underscore goes; later ones belong to the wording and stay. The count of 1
    // matters, as erase() with a position alone would cut off the rest of the label. An underscore
    // is a single byte in UTF-8, so removing it cannot damage a neighbouring character, and a
    // label without one is returned unchanged.
    if (const std::size_t mark = out.find('_'); mark != std::string::npos)
        out.erase(mark, 1);
    return out;
}

}  // namespace tavrel::messages
