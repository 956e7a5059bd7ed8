/*
 * Looks up built-in interface texts by key and language, and fills the server into update error
 * texts. At compile time the table, which is grouped by topic, gets a sorted index and a matching
 * list of sorted keys. A lookup searches the sorted keys, goes through the index back to the table
 * row and picks the language's column. An update error goes from its reason to a key, then through
 * that same lookup into a copy whose placeholder is replaced. The tables are constants, so the
 * functions need no particular order of calls.
 */
#include "state/texts.h"

#include <algorithm>
#include <array>

namespace varnisk::state {
namespace {

// One row of the table. The position in text is the numeric UiLanguage value, so the order of the
// texts and that enum must change together: text[2] is German because kGerman is 2. A fifth text
// in a row does not compile, but a row with fewer than four does and leaves empty views at the
// end, so every row has to give all four.
struct TextEntry {
  // Callers ask for this name at run time, so a renamed key must be renamed there too; the old
  // name yields an empty text, not a build error.
  std::string_view key;
  // Turkish, English, German, Arabic.
  std::array<std::string_view, kUiLanguageCount> text;
};

// Typography: "…" ends items that open a further step and progress texts;
// " — " separates a state from a hint; German quotes are „ “; Arabic uses its
// own comma, semicolon and percent sign and no direction-control characters;
// the product name stays "Varnisk Hub", Turkish adds suffixes after "'".
constexpr TextEntry kTexts[] = {
    // Tray menu
    {"show", {"Varnisk Hub'ı göster", "Show Varnisk Hub", "Varnisk Hub anzeigen", "إظهار Varnisk Hub"}},
    {"compose", {"Yeni ileti", "New message", "Neue Nachricht", "رسالة جديدة"}},
    {"chat", {"Sohbet", "Chat", "Chat", "الدردشة"}},
    {"calendar", {"Takvim", "Calendar", "Kalender", "التقويم"}},
    {"open_file", {"Dosya aç…", "Open file…", "Datei öffnen…", "فتح ملف…"}},
    {"save_local_copy", {"Yerel kopya kaydet…", "Save a local copy…", "Lokale Kopie speichern…", "حفظ نسخة محلية…"}},
    {"sync_open",
     {"Eşitleme klasörünü aç", "Open sync folder", "Synchronisierungsordner öffnen", "فتح مجلد المزامنة"}},
    {"sync_pause", {"Eşitlemeyi duraklat", "Pause sync", "Synchronisierung anhalten", "إيقاف المزامنة مؤقتًا"}},
    {"sync_resume", {"Eşitlemeyi sürdür", "Resume sync", "Synchronisierung fortsetzen", "استئناف المزامنة"}},
    {"sync_settings", {"Masaüstü ayarları…", "Desktop settings…", "Desktop-Einstellungen…", "إعدادات سطح المكتب…"}},
    {"autostart", {"Oturum açılınca başlat", "Start at login", "Bei Anmeldung starten", "التشغيل عند تسجيل الدخول"}},
    {"check_update",
     {"Güncellemeleri denetle", "Check for updates", "Nach Updates suchen", "التحقق من التحديثات"}},
    {"install_update",
     {"Güncellemeyi yükle ve yeniden başlat", "Install update and restart", "Update installieren und neu starten",
      "تثبيت التحديث وإعادة التشغيل"}},
    {"about", {"Hakkında", "About", "Über", "حول"}},
    {"logs", {"Günlük klasörünü aç", "Open log folder", "Protokollordner öffnen", "فتح مجلد السجلات"}},
    {"quit", {"Çıkış", "Quit", "Beenden", "خروج"}},
    {"accounts", {"Hesaplar", "Accounts", "Konten", "الحسابات"}},
    {"add_account", {"Hesap ekle…", "Add account…", "Konto hinzufügen…", "إضافة حساب…"}},

    // Connection, unread count and sync status line
    {"connected",
     {"Bağlı — bildirimler açık", "Connected — notifications on", "Verbunden — Benachrichtigungen an",
      "متصل — الإشعارات مفعّلة"}},
    {"offline",
     {"Çevrimdışı — yeniden deneniyor", "Offline — retrying", "Offline — neuer Versuch läuft",
      "غير متصل — جارٍ إعادة المحاولة"}},
    {"signed_out",
     {"Oturum kapalı — bildirim almak için oturum açın", "Signed out — sign in to get notifications",
      "Abgemeldet — melden Sie sich an, um Benachrichtigungen zu erhalten",
      "تم تسجيل الخروج — سجّل الدخول لتلقي الإشعارات"}},
    // Follows the count: "Varnisk Hub — 3 unread".
    {"unread", {"okunmamış", "unread", "ungelesen", "غير مقروءة"}},
    {"sync_none", {"Eşitleme klasörü yok", "No sync folder", "Kein Synchronisierungsordner", "لا يوجد مجلد مزامنة"}},
    {"sync_idle", {"Eşitleme güncel", "Sync up to date", "Synchronisierung aktuell", "المزامنة محدَّثة"}},
    {"sync_busy", {"Eşitleniyor: {n} öğe", "Syncing: {n} items", "Synchronisiere: {n} Elemente", "جارٍ المزامنة: {n} عنصر"}},
    {"sync_paused",
     {"Eşitleme duraklatıldı", "Sync paused", "Synchronisierung angehalten", "المزامنة متوقفة مؤقتًا"}},
    {"sync_error",
     {"Eşitleme sorunu — ayrıntılar için açın", "Sync problem — open for details",
      "Synchronisierungsproblem — für Details öffnen", "مشكلة في المزامنة — افتح لعرض التفاصيل"}},

    // Update
    {"no_update", {"Varnisk Hub güncel", "Varnisk Hub is up to date", "Varnisk Hub ist aktuell", "Varnisk Hub محدَّث"}},
    {"upd_checking", {"Denetleniyor…", "Checking…", "Wird geprüft…", "جارٍ التحقق…"}},
    {"upd_downloading", {"İndiriliyor…", "Downloading…", "Wird heruntergeladen…", "جارٍ التنزيل…"}},
    {"upd_downloading_pct",
     {"İndiriliyor… %{n}", "Downloading… {n}%", "Wird heruntergeladen… {n} %", "جارٍ التنزيل… {n}٪"}},
    {"upd_installing", {"Yükleniyor…", "Installing…", "Wird installiert…", "جارٍ التثبيت…"}},
    {"upd_available",
     {"Yeni sürüm {version} hazır", "New version {version} is ready", "Neue Version {version} ist bereit",
      "الإصدار الجديد {version} جاهز"}},
    {"upd_install_now",
     {"Şimdi yükle ve yeniden başlat", "Install now and restart", "Jetzt installieren und neu starten",
      "التثبيت الآن وإعادة التشغيل"}},
    {"upd_later", {"Sonra", "Later", "Später", "لاحقًا"}},
    {"upd_installed",
     {"Yüklü sürüm: {version}", "Installed version: {version}", "Installierte Version: {version}",
      "الإصدار المثبت: {version}"}},
    {"upd_server",
     {"Denetlenen sunucu: {server}", "Server checked: {server}", "Geprüfter Server: {server}",
      "الخادم الذي تم التحقق منه: {server}"}},
    {"upd_managed",
     {"Güncellemeler kuruluşunuz tarafından yönetiliyor", "Updates are managed by your organization",
      "Updates werden von Ihrer Organisation verwaltet", "تُدار التحديثات من قِبل مؤسستك"}},
    {"upd_managed_body",
     {"Bu bilgisayarda uygulama içi güncelleme BT yöneticiniz tarafından kapatıldı. Yeni sürümler kuruluşunuzun "
      "dağıtım aracıyla yüklenir; sorularınız için BT yöneticinize başvurun.",
      "In-app updates were turned off on this computer by your IT administrator. New versions are installed "
      "through your organization's deployment tool; contact your IT administrator with questions.",
      "Updates in der App wurden auf diesem Computer von Ihrer IT-Abteilung deaktiviert. Neue Versionen werden "
      "über das Verteilungstool Ihrer Organisation installiert; wenden Sie sich bei Fragen an Ihre IT-Abteilung.",
      "عطّل مسؤول تقنية المعلومات التحديثات داخل التطبيق على هذا الكمبيوتر. تُثبَّت الإصدارات الجديدة عبر أداة "
      "النشر في مؤسستك؛ تواصل مع مسؤول تقنية المعلومات إن كانت لديك أسئلة."}},
    {"upd_failed",
     {"Güncelleme denetlenemedi", "Could not check for updates", "Suche nach Updates fehlgeschlagen",
      "تعذّر التحقق من التحديثات"}},
    {"upd_err_no_server",
     {"Henüz bir sunucuya bağlanılmadı. Önce Varnisk Hub'da oturum açın.",
      "No server is connected yet. Sign in to Varnisk Hub first.",
      "Noch kein Server verbunden. Melden Sie sich zuerst bei Varnisk Hub an.",
      "لم يتم الاتصال بأي خادم بعد. سجّل الدخول إلى Varnisk Hub أولًا."}},
    {"upd_err_network",
     {"{server} sunucusuna ulaşılamadı. Ağ bağlantınızı denetleyip yeniden deneyin.",
      "Could not reach {server}. Check your network connection and try again.",
      "{server} ist nicht erreichbar. Prüfen Sie Ihre Netzwerkverbindung und versuchen Sie es erneut.",
      "تعذّر الوصول إلى {server}. تحقّق من اتصال الشبكة وحاول مجددًا."}},
    {"upd_err_server",
     {"Sunucu geçerli bir güncelleme yanıtı vermedi. Yöneticiniz Hub'daki masaüstü paketlerini denetleyebilir.",
      "The server did not return a valid update response. Your administrator can check the desktop packages on "
      "the Hub.",
      "Der Server hat keine gültige Update-Antwort geliefert. Ihr Administrator kann die Desktop-Pakete auf dem "
      "Hub prüfen.",
      "لم يُرجع الخادم استجابة تحديث صالحة. يمكن لمسؤولك التحقق من حزم سطح المكتب على Hub."}},
    {"upd_err_signature",
     {"Güncelleme paketinin imzası doğrulanamadı; güvenliğiniz için yüklenmedi.",
      "The update package signature could not be verified; it was not installed for your safety.",
      "Die Signatur des Update-Pakets konnte nicht überprüft werden; es wurde zu Ihrer Sicherheit nicht "
      "installiert.",
      "تعذّر التحقق من توقيع حزمة التحديث؛ لم تُثبَّت حفاظًا على أمانك."}},
    {"upd_err_other",
     {"Beklenmeyen bir hata oluştu. Ayrıntılar günlük klasöründe.",
      "An unexpected error occurred. Details are in the log folder.",
      "Ein unerwarteter Fehler ist aufgetreten. Details stehen im Protokollordner.",
      "حدث خطأ غير متوقع. التفاصيل في مجلد السجلات."}},
    {"upd_install_failed",
     {"Güncelleme yüklenemedi", "The update could not be installed", "Das Update konnte nicht installiert werden",
      "تعذّر تثبيت التحديث"}},
    {"upd_retry", {"Tekrar dene", "Try again", "Erneut versuchen", "إعادة المحاولة"}},
    {"upd_close", {"Kapat", "Close", "Schließen", "إغلاق"}},
    {"upd_ok", {"Tamam", "OK", "OK", "حسنًا"}},
    {"update_ready", {"Güncelleme hazır", "Update ready", "Update bereit", "التحديث جاهز"}},
    {"update_body",
     {"Yüklemek için tepsi menüsünü kullanın.", "Use the tray menu to install it.", "Über das Tray-Menü installieren.",
      "استخدم قائمة الدرج لتثبيته."}},

    // Notices of the shell
    {"still_running",
     {"Varnisk Hub arka planda çalışıyor", "Varnisk Hub keeps running in the background",
      "Varnisk Hub läuft im Hintergrund weiter", "يستمر Varnisk Hub في العمل في الخلفية"}},
    {"still_running_body",
     {"Yeni iletiler için bildirim almaya devam edeceksiniz.", "You will keep getting notifications for new messages.",
      "Sie erhalten weiterhin Benachrichtigungen.", "ستواصل تلقي الإشعارات للرسائل الجديدة."}},
    // The same notice where no tray shows the icon: starting the program again is the way back.
    {"still_running_no_tray",
     {"Yeni iletiler için bildirim almaya devam edeceksiniz. Penceresini geri getirmek için Varnisk Hub'ı yeniden "
      "başlatın; uygulama başlatıcısındaki simgesinden Varnisk Hub'dan çıkabilirsiniz.",
      "You will keep getting notifications for new messages. Start Varnisk Hub again to bring its window back; "
      "its icon in your app launcher also offers Quit.",
      "Sie erhalten weiterhin Benachrichtigungen. Starten Sie Varnisk Hub erneut, um das Fenster zurückzuholen; "
      "über sein Symbol im Anwendungsstarter können Sie es auch beenden.",
      "ستواصل تلقي الإشعارات للرسائل الجديدة. شغّل Varnisk Hub مرة أخرى لإعادة نافذته؛ ويمكنك إنهاؤه من أيقونته في "
      "مشغّل التطبيقات."}},
    {"session_expired",
     {"Oturumunuzun süresi doldu", "Your session expired", "Ihre Sitzung ist abgelaufen", "انتهت صلاحية جلستك"}},
    {"session_expired_body",
     {"Bildirimler ve eşitleme için Varnisk Hub'da yeniden oturum açın.",
      "Sign in to Varnisk Hub again for notifications and sync.",
      "Melden Sie sich erneut bei Varnisk Hub an, um Benachrichtigungen und Synchronisierung zu erhalten.",
      "سجّل الدخول إلى Varnisk Hub مجددًا لتلقي الإشعارات والمزامنة."}},
    {"sign_in_first",
     {"Dosyayı açmak için önce oturum açın", "Sign in first to open the file",
      "Melden Sie sich zuerst an, um die Datei zu öffnen", "سجّل الدخول أولًا لفتح الملف"}},
    {"downloaded", {"İndirildi", "Downloaded", "Heruntergeladen", "تم التنزيل"}},
    {"download_failed", {"İndirme başarısız", "Download failed", "Download fehlgeschlagen", "فشل التنزيل"}},

    // Office files and local copies
    {"file_uploading",
     {"Dosya Drive'a yükleniyor…", "Uploading file to Drive…", "Datei wird in Drive hochgeladen…",
      "جارٍ رفع الملف إلى Drive…"}},
    {"file_opened_body",
     {"Düzenleyicide açıldı; değişiklikler Drive'a kaydedilir.", "Opened in the editor; changes are saved to Drive.",
      "Im Editor geöffnet; Änderungen werden in Drive gespeichert.", "فُتح في المحرر؛ تُحفظ التغييرات في Drive."}},
    {"file_open_failed",
     {"Dosya açılamadı", "The file could not be opened", "Die Datei konnte nicht geöffnet werden", "تعذّر فتح الملف"}},
    {"file_too_large", {"Dosya çok büyük", "The file is too large", "Die Datei ist zu groß", "الملف كبير جدًا"}},
    {"file_unsupported",
     {"Bu dosya türü desteklenmiyor", "This file type is not supported", "Dieser Dateityp wird nicht unterstützt",
      "نوع الملف هذا غير مدعوم"}},
    // Also the name of the drive folder that files opened from the desktop go to.
    {"opened_folder", {"Masaüstünden açıldı", "Opened from desktop", "Vom Desktop geöffnet", "فُتح من سطح المكتب"}},
    {"saved_local", {"Yerel kopya kaydedildi", "Local copy saved", "Lokale Kopie gespeichert", "تم حفظ النسخة المحلية"}},

    // Sync notices
    {"sync_root_missing",
     {"Eşitleme klasörü bulunamadı — duraklatıldı", "Sync folder not found — paused",
      "Synchronisierungsordner nicht gefunden — angehalten", "لم يُعثر على مجلد المزامنة — متوقفة مؤقتًا"}},
    {"sync_conflict", {"Eşitleme çakışması", "Sync conflict", "Synchronisierungskonflikt", "تعارض في المزامنة"}},
    {"sync_conflict_body",
     {"İki kopya da saklandı: {name}", "Both copies were kept: {name}", "Beide Kopien wurden behalten: {name}",
      "تم الاحتفاظ بالنسختين: {name}"}},
    {"sync_mass_delete",
     {"Çok sayıda dosya silindi — eşitleme duraklatıldı", "Many files were deleted — sync paused",
      "Viele Dateien wurden gelöscht — Synchronisierung angehalten", "حُذف عدد كبير من الملفات — المزامنة متوقفة مؤقتًا"}},
    {"sync_mass_delete_body",
     {"Silmeyi onaylamak ya da geri almak için masaüstü ayarlarını açın.",
      "Open desktop settings to confirm or undo the deletion.",
      "Öffnen Sie die Desktop-Einstellungen, um das Löschen zu bestätigen oder rückgängig zu machen.",
      "افتح إعدادات سطح المكتب لتأكيد الحذف أو التراجع عنه."}},
    // Part of a file name: "report (conflicted copy laptop 2026-03-04 09.05).docx".
    {"conflict_suffix", {"çakışan kopya", "conflicted copy", "Konfliktkopie", "نسخة متعارضة"}},

    // Notifications and calls
    {"new_message", {"Yeni ileti", "New message", "Neue Nachricht", "رسالة جديدة"}},
    // Follows the count: "3 more notifications".
    {"more_notifications", {"bildirim daha", "more notifications", "weitere Benachrichtigungen", "إشعارات أخرى"}},
    {"missed_call", {"Cevapsız arama", "Missed call", "Verpasster Anruf", "مكالمة فائتة"}},
    // Follows the count: "3 missed calls".
    {"missed_calls_body", {"cevapsız arama", "missed calls", "verpasste Anrufe", "مكالمات فائتة"}},
    {"reply_placeholder", {"Yanıt yazın…", "Write a reply…", "Antwort schreiben…", "اكتب ردًا…"}},
    {"reply_failed",
     {"Yanıt gönderilemedi", "Reply could not be sent", "Antwort konnte nicht gesendet werden", "تعذّر إرسال الرد"}},
    {"act_reply", {"Yanıtla", "Reply", "Antworten", "رد"}},
    {"act_send", {"Gönder", "Send", "Senden", "إرسال"}},
    {"act_read", {"Okundu", "Mark read", "Gelesen", "تمت القراءة"}},
    {"act_open", {"Aç", "Open", "Öffnen", "فتح"}},
    {"act_join", {"Katıl", "Join", "Beitreten", "انضمام"}},
    {"act_review", {"İncele", "Review", "Prüfen", "مراجعة"}},
    {"act_snooze", {"10 dk ertele", "Snooze 10 min", "10 Min. schlummern", "تأجيل 10 دقائق"}},
    {"incoming_audio", {"Gelen sesli arama", "Incoming voice call", "Eingehender Sprachanruf", "مكالمة صوتية واردة"}},
    {"incoming_video",
     {"Gelen görüntülü arama", "Incoming video call", "Eingehender Videoanruf", "مكالمة فيديو واردة"}},
    {"incoming_meeting", {"Toplantı araması", "Meeting call", "Besprechungsanruf", "مكالمة اجتماع"}},
    {"answer", {"Cevapla", "Answer", "Annehmen", "الرد"}},
    {"answer_video", {"Görüntülü cevapla", "Answer with video", "Mit Video annehmen", "الرد بالفيديو"}},
    {"decline", {"Reddet", "Decline", "Ablehnen", "رفض"}},

    // Remote control
    {"control_title", {"Uzaktan denetim", "Remote control", "Fernsteuerung", "التحكم عن بُعد"}},
    {"control_request",
     {"{name} ekranınızın denetimini istiyor. İzin verirseniz farenizi ve klavyenizi kullanabilir. İstediğiniz an "
      "şeritteki Durdur düğmesiyle ya da {hotkey} kısayoluyla geri alabilirsiniz.",
      "{name} is requesting control of your screen. If you allow it, they can use your mouse and keyboard. Take it "
      "back at any time with Stop on the banner or the {hotkey} shortcut.",
      "{name} möchte Ihren Bildschirm steuern. Wenn Sie zustimmen, kann diese Person Maus und Tastatur verwenden. "
      "Sie können die Steuerung jederzeit über „Beenden“ im Banner oder mit {hotkey} zurücknehmen.",
      "يطلب {name} التحكم في شاشتك. إذا سمحت بذلك، فيمكنه استخدام الماوس ولوحة المفاتيح. يمكنك استعادة التحكم في "
      "أي وقت بزر الإيقاف في الشريط أو بالاختصار {hotkey}."}},
    {"control_give",
     {"{name} ekranınızın denetimini alacak: fareniz ve klavyeniz onun hareketlerini izleyecek. İstediğiniz an "
      "şeritteki Durdur düğmesiyle ya da {hotkey} kısayoluyla geri alabilirsiniz.",
      "{name} will take control of your screen: your mouse and keyboard will follow their actions. Take it back at "
      "any time with Stop on the banner or the {hotkey} shortcut.",
      "{name} übernimmt die Steuerung Ihres Bildschirms: Maus und Tastatur folgen dessen Eingaben. Sie können sie "
      "jederzeit über „Beenden“ im Banner oder mit {hotkey} zurücknehmen.",
      "سيتحكم {name} في شاشتك: سيتبع الماوس ولوحة المفاتيح إجراءاته. يمكنك استعادة التحكم في أي وقت بزر الإيقاف في "
      "الشريط أو بالاختصار {hotkey}."}},
    {"control_allow", {"Denetimi ver", "Give control", "Steuerung überlassen", "منح التحكم"}},
    {"control_deny", {"Reddet", "Deny", "Ablehnen", "رفض"}},
    {"control_banner",
     {"{name} ekranınızı denetliyor", "{name} is controlling your screen", "{name} steuert Ihren Bildschirm",
      "{name} يتحكم في شاشتك"}},
    {"control_stop", {"Durdur", "Stop", "Beenden", "إيقاف"}},

    // Secure browser
    {"sb_title", {"Güvenli Tarayıcı", "Secure Browser", "Sicherer Browser", "المتصفح الآمن"}},
    {"sb_back", {"Geri", "Back", "Zurück", "رجوع"}},
    {"sb_forward", {"İleri", "Forward", "Vorwärts", "تقدّم"}},
    {"sb_reload", {"Yeniden yükle", "Reload", "Neu laden", "إعادة التحميل"}},
    {"sb_address", {"Adres girin", "Enter address", "Adresse eingeben", "أدخل العنوان"}},

    // Further labels
    {"change_server", {"Sunucuyu değiştir…", "Change server…", "Server wechseln…", "تغيير الخادم…"}},
    {"notifications", {"Bildirimler", "Notifications", "Benachrichtigungen", "الإشعارات"}},
};

constexpr std::size_t kTextCount = std::size(kTexts);

// Entry numbers in ascending key order, for a binary search.
constexpr auto kSortedOrder = [] {
  // One byte per entry is enough while entry numbers stay at or below 255; beyond that the cast
  // would wrap and lookups would reach wrong rows. The numbers now run from 0 to 104.
  std::array<std::uint8_t, kTextCount> order{};
  for (std::size_t i = 0; i < kTextCount; ++i) order[i] = static_cast<std::uint8_t>(i);
  // Sorts the numbers and not the rows, so the table keeps its grouping. The comparison goes by
  // byte value, which puts '_' (0x5F) before 'a' (0x61): "upd_server" comes before "update_body".
  // The search in localized_text relies on this same order.
  std::sort(order.begin(), order.end(), [](auto a, auto b) { return kTexts[a].key < kTexts[b].key; });
  // The first two numbers are 13 and 16: "about" and "accounts" are the lowest keys and stand at
  // those places in the table, counted from 0.
  return order;
}();

// The keys alone, so that the binary search runs over a plain array and localized_text_keys can
// hand out the same one. Place i here and place i in kSortedOrder belong to the same row; if a
// change broke that match, lookups would return another key's text.
constexpr auto kSortedKeys = [] {
  std::array<std::string_view, kTextCount> keys{};
  for (std::size_t i = 0; i < kTextCount; ++i) keys[i] = kTexts[kSortedOrder[i]].key;
  return keys;
}();

// Accepts only lower-case ASCII letters and underscores, so a digit, capital or hyphen in a key
// stops the build.
constexpr bool is_key_shape(std::string_view key) {
  // Both limits are inclusive and met by present keys: "show" has 4 characters and
  // "still_running_no_tray" has 21. A longer key needs the upper limit raised first.
  if (key.size() < 4 || key.size() > 21) return false;
  // all_of is true for an empty range, so it is the length test above that turns away an empty
  // key.
  return std::all_of(key.begin(), key.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

// Walks the sorted keys, not the table, because equal keys are neighbours there and comparing each
// key with its predecessor finds every repeat in one pass.
constexpr bool keys_are_unique_and_well_formed() {
  for (std::size_t i = 0; i < kTextCount; ++i) {
    if (!is_key_shape(kSortedKeys[i])) return false;
    // The test for i > 0 comes first, since i - 1 would wrap round at index 0. A repeated key has
    // to be refused: the search would find only the first of the two, and std::sort does not
    // promise which row that is.
    if (i > 0 && kSortedKeys[i - 1] == kSortedKeys[i]) return false;
  }
  return true;
}

// Has to change with every row added or removed, so a row lost by accident, for example in a
// merge, stops the build.
static_assert(kTextCount == 105);
// Evaluated by the compiler, so a malformed or repeated key is a build error and costs nothing at
// run time. It covers the keys only: the texts, their number per row and their placeholders are
// not looked at.
static_assert(keys_are_unique_and_well_formed());

// Gives the table key of the explanation for a reason. The names returned here must match table
// keys exactly; the assertions above do not cover them, and a misspelt one would make
// text_with_server return an empty string.
constexpr std::string_view failure_key(UpdateFailure reason) {
  switch (reason) {
    case UpdateFailure::NoServer: return "upd_err_no_server";
    // The one reason whose texts hold "{server}"; those of the other four have nothing to fill in.
    case UpdateFailure::Network: return "upd_err_network";
    case UpdateFailure::Server: return "upd_err_server";
    case UpdateFailure::Signature: return "upd_err_signature";
    case UpdateFailure::Other: return "upd_err_other";
  }
  // Reached only by a value that is none of the enumerators, such as one cast from a number; it is
  // then treated as Other.
  return "upd_err_other";
}

}  // namespace

// Edits the text in place, from left to right. The token must not be empty: find matches an empty
// one at any position, so the loop would not end by itself. Neither view may point into text,
// because a replacement can move or overwrite those characters. Matching is exact, so a
// placeholder has to be spelt alike in all four languages, but it may stand anywhere:
// "upd_downloading_pct" has "%{n}" in Turkish and "{n}%" in English.
void replace_all(std::string& text, std::string_view token, std::string_view value) {
  // The next search starts behind the inserted value. In "Could not reach {server}." the token
  // stands at 16; with "hub" as the value the search goes on at 19, at the full stop. Starting
  // again at 16 would never end with a value that holds the token itself.
  for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
  }
}

// The result views a string literal, so it stays valid for the whole run and its data() ends in a
// zero byte. A miss raises no error; a caller that has to tell it from an empty text can look for
// the key in localized_text_keys.
std::string_view localized_text(std::uint8_t language, std::string_view key) {
  // A real empty text, so callers handing .data() to C code get "".
  constexpr std::string_view kMissing = "";
  // Tested up front because language later indexes a four-element array without a check; 3
  // (Arabic) is the last value let through.
  if (language >= kUiLanguageCount) return kMissing;
  // Finds the first key that is not less than the one asked for, in about seven comparisons for
  // 105 keys. It works only while the array is sorted by the same byte order that is used here.
  const auto found = std::lower_bound(kSortedKeys.begin(), kSortedKeys.end(), key);
  // The end test has to come first: "zoom" would sort behind every key and leave nothing to
  // dereference. The comparison is needed as well: "abort" is not in the table, yet the search
  // stops at "about".
  if (found == kSortedKeys.end() || *found != key) return kMissing;
  // For "about" in English, found is at place 0, kSortedOrder[0] is 13, and text[1] of row 13 is
  // "About".
  return kTexts[kSortedOrder[found - kSortedKeys.begin()]].text[language];
}

// Nothing is copied: the span refers to the constant array, which has static storage, so it stays
// valid for the whole run.
std::span<const std::string_view> localized_text_keys() { return kSortedKeys; }

// A language index out of range is not an error here: the lookup gives an empty text, there is no
// token to replace, and the result is an empty string.
std::string text_with_server(std::uint8_t language, UpdateFailure reason, std::optional<std::string_view> server) {
  // A copy is needed, as the lookup returns a view of constant characters and the next step writes
  // into the text.
  std::string text(localized_text(language, failure_key(reason)));
  // The label is a temporary that lives until the end of this statement, so the view of it stays
  // valid during the call. With no server the English network text begins "Could not reach —."
  replace_all(text, "{server}", server_host_label(server));
  return text;
}

// Never returns an empty string, so a sentence built with the label has no gap. Only slashes at
// the end are removed; a scheme, port or path in the address stays in the label.
std::string server_host_label(std::optional<std::string_view> server) {
  // A missing server and an empty address are treated alike from here on. Only this view shrinks;
  // the caller's characters stay as they are.
  std::string_view label = server.value_or("");
  while (label.ends_with('/')) label.remove_suffix(1);
  // Decided after the slashes are gone, so "/" also gives the dash, while "hub//" gives "hub". The
  // result is a copy and does not depend on the caller's text.
  return label.empty() ? std::string("—") : std::string(label);
}

}  // namespace varnisk::state
