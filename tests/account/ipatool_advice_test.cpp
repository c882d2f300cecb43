#include "account/ipatool_advice.h"

#include <gtest/gtest.h>

using kestrun::humanize;

namespace {

const std::string kRateLimited =
    "Apple временно закрыла вход. Подождите полчаса. Это защита от частых входов, а не ошибка "
    "пароля. Каждое нажатие «Войти» продлевает запрет. Подождите полчаса, не входите в это время в "
    "другие Apple ID на этом компьютере и войдите один раз.";
const std::string kConnectionDropped =
    "Связь с Apple оборвалась. Подождите пару минут. Пароль мог успеть дойти до Apple, поэтому "
    "«Кеструн» не повторяет вход само: частые попытки закрывают вход. Через пару минут нажмите "
    "«Войти» один раз.";
const std::string kAppleSilent =
    "Apple не ответила на вход с этого адреса. Пароль на этом шаге Apple ещё не проверяла: код "
    "приходит только на верный пароль. «Кеструн» возьмёт другой адрес защищённого канала и "
    "повторит; если отказ повторяется, подождите пару минут и войдите один раз.";
const std::string kNoRight =
    "У этого Apple ID нет права на приложение. Apple отдаёт приложение только аккаунту, который его "
    "уже получал. Проверьте, тот ли Apple ID выбран. Если тот, значит Apple больше не выдаёт "
    "приложение для этого региона.";
const std::string kFreshSignIn =
    "Apple просит заново подтвердить вход. Войдите один раз: введите пароль, затем код с iPhone. "
    "После этого установки пойдут без входа.";
const std::string kAppleService =
    "Не отвечает служба Apple. Запустите Apple Devices. Откройте «Настройка» и запустите Apple "
    "Devices. Если её нет, поставьте из Microsoft Store (подойдёт и iTunes). Потом подключите "
    "iPhone, разблокируйте и нажмите «Обновить». Не помогло: перезагрузите Windows.";
const std::string kRule1 =
    "Файл сеанса ipatool (.ipatool\\cookies в папке пользователя) оказался испорчен, и утилита не "
    "запускалась. «Кеструн» убрало его в сторону, повторите действие. Если попросит, войдите в "
    "Apple Account заново.";
const std::string kRule3 =
    "Код не подошёл. Проверьте цифры. Если код устарел, нажмите «Ввести пароль заново»: Apple "
    "пришлёт новый.";
const std::string kRule4 =
    "Код состоит из шести цифр.";
const std::string kRule10 =
    "Apple не завершила вход. Не нажимайте «Войти» снова. Так Apple отвечает, когда временно "
    "закрыла вход из-за частых попыток, и код тоже не приходит. Подождите полчаса, войдите под этим "
    "Apple ID на самом iPhone (Настройки, ваше имя), при нужде снимите блокировку на "
    "iforgot.apple.com и войдите здесь один раз.";
const std::string kRule11 =
    "Apple перенаправила вход на неподходящий адрес. Подождите пару минут и нажмите «Войти» один "
    "раз.";
const std::string kRule13 =
    "Apple заблокировала этот Apple ID. Снимите блокировку на iforgot.apple.com или в Настройках "
    "iPhone, войдите под этим Apple ID на самом iPhone, потом повторите вход здесь.";
const std::string kRule14 =
    "Не удалось открыть хранилище входа Apple Account на этом компьютере. Перезапустите «Кеструн» и "
    "войдите снова; если ошибка повторится, напишите в поддержку. Это не ошибка пароля.";
const std::string kRule15 =
    "Нет связи с защищённым каналом «Кеструна». Повторите вход через минуту: это не ошибка пароля.";
const std::string kRule16 =
    "Не скачался модуль для входа. Повторите. Модуль весит около 16 МБ и качается только при первом "
    "входе. Лучше повторить на другом подключении.";
const std::string kRule17 =
    "Не удалось подготовить модуль подписи для входа в App Store. Повторите попытку; это не ошибка "
    "пароля.";
const std::string kRule18 =
    "Apple не выдаёт новую лицензию на это приложение. Его убрали из открытого каталога. Поставить "
    "можно только с Apple ID, у которого оно уже есть.";
const std::string kRule20 =
    "App Store отдал не версию для Apple TV: в скачанном файле нет поддержки tvOS. Проверьте номер "
    "tvOS-версии приложения.";
const std::string kRule21 =
    "App Store не нашёл версию этого приложения для Apple TV. Для Apple TV нужен номер tvOS-версии "
    "(External Version ID); у приложений из каталога Apple TV он подставляется сам.";
const std::string kRule23 =
    "Сеанс Apple Account истёк. Войдите заново.";
const std::string kRule24 =
    "Приложение относится к другому региону App Store.";
const std::string kRule25 =
    "App Store не нашёл приложение по Bundle ID. Попробуйте его числовой Store ID.";
const std::string kRule26 =
    "iPhone заблокирован. Разблокируйте экран кодом-паролем, не отключая кабель, и не гасите его до "
    "конца работы.";
const std::string kRule27 =
    "iPhone не узнаёт этот компьютер: сохранённое доверие устарело. Нажмите «Доверять заново», "
    "разблокируйте iPhone, нажмите на нём «Доверять» и введите код-пароль.";
const std::string kRule28Denied =
    "iPhone подключён кабелем, но ещё не доверяет этому компьютеру. На нём нажали «Не доверять». "
    "Отключите и подключите кабель, затем разблокируйте телефон, нажмите на нём «Доверять» и "
    "введите код-пароль. Если окна «Доверять этому компьютеру?» нет, откройте Apple Devices (или "
    "iTunes): там оно появится.";
const std::string kRule28Unlock =
    "iPhone подключён кабелем, но ещё не доверяет этому компьютеру. Разблокируйте его, нажмите на "
    "нём «Доверять» и введите код-пароль. Если окна «Доверять этому компьютеру?» нет, откройте "
    "Apple Devices (или iTunes): там оно появится.";
const std::string kRule29 =
    "Служба Apple оборвала связь с телефоном посреди опроса. Нажмите «Обновить»; если повторится, "
    "отключите и подключите кабель.";
const std::string kRule32 =
    "iPhone не найден. Проверьте кабель и разблокируйте телефон.";
const std::string kRule33 =
    "Нет служебного соединения с iPhone. Отключите и подключите кабель; если не поможет, "
    "перезагрузите телефон.";
const std::string kRule34 =
    "На iPhone не хватает места. Освободите хранилище (Настройки, Основные, Хранилище iPhone) и "
    "нажмите «Обновить».";
const std::string kRule35 =
    "iPhone отклонил подпись пакета. Скачайте приложение заново.";
const std::string kRule36 =
    "iPhone занят другой установкой. Дождитесь её окончания.";
const std::string kRule37 =
    "Служебный адрес Apple не открылся из этой сети. Приложения нет в открытом каталоге, и Apple "
    "выдаёт его через buy.itunes.apple.com. Попробуйте другую сеть или выключите VPN. Если сеть ни "
    "при чём, Apple больше не выдаёт это приложение.";
const std::string kRule38 =
    "App Store ответил ошибкой и не отдал файл приложения. Повторите попытку позже. Если ошибка "
    "повторяется, проверьте, тот ли Apple Account выбран.";
const std::string kRule39 =
    "Нет связи с серверами Apple. Проверьте интернет. Если включены VPN, прокси или антивирус с "
    "проверкой защищённых соединений, попробуйте без них.";
const std::string kRule40 =
    "Apple запросила код двухфакторной проверки. Введите код с доверенного устройства и повторите "
    "вход.";

struct AdviceCase {
    const char* name;
    std::string output;
    const std::string& expected;
};

void expectAdvice(const std::vector<AdviceCase>& cases)
{
    for (const AdviceCase& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(humanize(item.output), item.expected);
    }
}

const std::string kNone;

// One row per rule, each with an output that reaches it past every earlier rule.
TEST(Humanize, EveryRuleHasItsAdvice)
{
    expectAdvice({
        {"1_damaged_cookie_jar", "Error: Cannot Load Cookies: unexpected EOF", kRule1},
        {"2_password_token_expired",
            R"({"error":"failed to get download info: Password Token Is Expired","success":false})", kFreshSignIn},
        {"2_auth_code", "Auth Code Is Required", kFreshSignIn},
        {"3_code_rejected", "MZFinance.BadLogin: Did Not Complete Verification", kRule3},
        {"4_code_format", "Error: 2FA Code Must Contain Exactly Six Digits", kRule4},
        {"5_rate_limited", "login failed: Rate Limited Authentication", kRateLimited},
        {"5_too_many_attempts", "Too Many Attempts, try later", kRateLimited},
        {"6_wait", "Apple Requested A Wait Longer Than 30m0s", kRateLimited},
        {"7_transport_error", "Authentication Request Failed After 3 Attempts (HTTP 503, Transport Error)",
            kConnectionDropped},
        {"8_redirect_missing_location", "Authentication Redirect Is Missing Location", kAppleSilent},
        {"8_empty_answer_in_sign_in", "Authentication failed: Unexpected Response From Apple (HTTP 404)",
            kAppleSilent},
        {"8_non_plist_in_sign_in", "sign-in Request Failed: unexpected response from Apple: Non-Plist Body",
            kAppleSilent},
        {"9_summary_of_empty_answers", "authentication request failed after 3 attempts (HTTP 204, http 204)",
            kAppleSilent},
        {"10_no_usable_response", "login: No Usable Authentication Response", kRule10},
        {"11_redirect", "Failed To Retrieve Redirect Location", kRule11},
        {"12_answer_lost", R"(sign-in request failed: Post "https://idmsa.apple.com": read: Connection Reset by peer)",
            kConnectionDropped},
        {"13_disabled", "This Apple ID: Account Is Disabled", kRule13},
        {"14_keychain", "Keychain Passphrase Is Required", kRule14},
        {"15_proxy_refused", R"(Post "https://buy.itunes.apple.com/WebObjects": Bad Gateway)", kRule15},
        {"16_module_timeout", "Unicorn download: Context Deadline Exceeded", kRule16},
        {"17_module_broken", "SAP Action Signer: bad checksum", kRule17},
        {"18_no_new_license", "failed to purchase item: Temporarily Unavailable", kRule18},
        {"18_unable_to_process", "Temporarily Unable To Process your request", kRule18},
        {"19_license", R"({"error":"failed to get download info: License Is Required"})", kNoRight},
        {"20_not_for_tv", "downloaded app Does Not Declare AppleTVOS Support", kRule20},
        {"21_no_tv_version", "Platform Version Lookup Returned No versions", kRule21},
        {"22_invalid_response", "failed to purchase: Invalid Response", kNoRight},
        {"23_sign_in_required", "Sign-In Required", kRule23},
        {"24_other_store", "Account Not In This Store", kRule24},
        {"25_app_not_found", "App Not Found", kRule25},
        {"26_locked_device", "ERROR: Device Is Locked", kRule26},
        {"26_password_protected", "lockdown: PasswordProtected", kRule26},
        {"27_host_id", "Could not start service: InvalidHostID", kRule27},
        {"28_denied", "ERROR: UserDeniedPairing", kRule28Denied},
        {"28_dialog_pending", "Could not connect to lockdownd: PairingDialogResponsePending", kRule28Unlock},
        {"28_pair_record", "failed ReadPair: no Pair Record", kRule28Unlock},
        {"29_service_drop", "read tcp 127.0.0.1:52011->127.0.0.1:27015: wsarecv: An existing connection was "
                            "Forcibly Closed by the remote host.", kRule29},
        {"30_service_refused", "dial tcp 127.0.0.1:27015: ConnectEx: No connection could be made because the "
                               "target machine actively refused it.", kAppleService},
        {"30_usbmuxd_socket", "dial unix /var/run/usbmuxd: Connect: no such file or directory", kAppleService},
        {"31_connectex", "ConnectEx failed", kAppleService},
        {"31_device_list_refused", "Failed getting Device List: Connection Refused", kAppleService},
        {"32_no_device", "ERROR: No Device Found!", kRule32},
        {"33_tunnel", "failed to start Tunnel", kRule33},
        {"34_space", "Not Enough Space on device", kRule34},
        {"35_signature", "ApplicationVerificationFailed", kRule35},
        {"36_busy", "Device Is Busy", kRule36},
        {"37_redownload_bag", "failed to get Bag For Redownload", kRule37},
        {"38_app_store_error", "download failed: Unexpected Response From Apple (HTTP 500)", kRule38},
        {"39_no_host", R"(Get "https://init.itunes.apple.com/bag.xml": Dial TCP: lookup init.itunes.apple.com: )"
                       "No Such Host", kRule39},
        {"39_server_drop", "read tcp 10.0.0.2:50000->17.1.1.1:443: wsarecv: Connection Reset", kRule39},
        {"40_two_factor", "Two-Factor Authentication is enabled for this account", kRule40},
        {"41_unknown", "Something odd happened", kNone},
        {"41_empty", "", kNone},
    });
}

// An output that two rules match gets the earlier one.
TEST(Humanize, EarlierRuleWins)
{
    expectAdvice({
        {"cookies_before_fresh_sign_in", "cannot load cookies ... 2FA code is required", kRule1},
        {"fresh_sign_in_in_capitals", "Error: 2FA CODE IS REQUIRED", kFreshSignIn},
        {"rate_limit_before_transport", "rate limited authentication; dial tcp: i/o timeout", kRateLimited},
        {"summary_of_empty_answers", "authentication request failed after 3 attempts (http 204, http 204)",
            kAppleSilent},
        {"transport_error_before_empty_answers",
            "authentication request failed after 3 attempts (http 204, transport error)", kConnectionDropped},
        {"empty_answer_outside_sign_in", "unexpected response from apple (http 404)", kRule38},
        {"empty_answer_in_sign_in", "authentication failed: unexpected response from apple (http 404)", kAppleSilent},
        {"failed_to_send_clears_sign_in",
            "request failed: failed to send request: unexpected response from apple 404", kRule38},
        {"unicorn_timeout", "unicorn download: context deadline exceeded", kRule16},
        {"unicorn_other", "unicorn: bad checksum", kRule17},
        {"license", "license is required", kNoRight},
        {"unavailable_before_license", "temporarily unavailable; license is required", kRule18},
        {"service_before_network", "dial tcp 127.0.0.1:27015: connectex: No connection could be made",
            kAppleService},
        {"server_drop_outside_sign_in", "read tcp: wsarecv: connection reset", kRule39},
        {"server_drop_in_sign_in", "authentication: read tcp: wsarecv: connection reset", kNone},
        {"disabled_account_before_keychain", "account is disabled; keychain passphrase is required", kRule13},
        {"trust_before_service", "usbmuxd: pair record missing; connection refused", kRule28Unlock},
        {"redownload_before_bag", "failed to get bag for redownload: no such host", kRule37},
    });
}

TEST(Humanize, FixedAdviceTexts)
{
    EXPECT_EQ(kestrun::freshAppleSignInAdvice(), kFreshSignIn);
    EXPECT_EQ(kestrun::appleServiceAdvice(), kAppleService);
}

TEST(AdviceHeadlines, SevenInOrderAndOpeningTheirTexts)
{
    const std::vector<std::string>& headlines = kestrun::adviceHeadlines();
    ASSERT_EQ(headlines, (std::vector<std::string> {
        "Apple временно закрыла вход. Подождите полчаса",
        "Apple не завершила вход. Не нажимайте «Войти» снова",
        "Apple не приняла вход. Подождите полчаса и войдите один раз",
        "Связь с Apple оборвалась. Подождите пару минут",
        "Не скачался модуль для входа. Повторите",
        "Код не подошёл. Проверьте цифры",
        "Не отвечает служба Apple. Запустите Apple Devices",
    }));
    EXPECT_EQ(&kestrun::adviceHeadlines(), &headlines);
    const std::string* opened[] = { &kRateLimited, &kRule10, nullptr, &kConnectionDropped, &kRule16, &kRule3,
        &kAppleService };
    for (std::size_t i = 0; i < headlines.size(); ++i) {
        if (opened[i] != nullptr) {
            EXPECT_EQ(opened[i]->rfind(headlines[i], 0), 0u) << headlines[i];
        }
    }
}

} // namespace
