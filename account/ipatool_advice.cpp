/*
 * Turns tool output into one or two Russian sentences of advice. It lowercases the output once and
 * tests ordered substring rules, and the first match wins. Texts used by more than one rule are
 * kept as constants. The helper joined builds the texts that embed a service host name.
 * adviceHeadlines lists the opening sentences of advice texts, so a caller can split a headline
 * from the help after it. Many rules call the classifiers from the login-failure and
 * ipatool-output helpers, so the advice and the channel and retry decisions rest on the same
 * markers.
 */
#include "account/ipatool_advice.h"

#include "account/apple_login_failure.h"
#include "account/ipatool_output.h"
#include "account/tool_text.h"

#include <string_view>

namespace kestrun {

using detail::contains;
using detail::containsAny;

namespace {

// The host names are kept apart from the texts and spliced in through joined.
constexpr std::string_view kUnlockSiteHost = "iforgot.apple.com";
constexpr std::string_view kRedownloadServiceHost = "buy.itunes.apple.com";

constexpr std::string_view kRateLimited
    = "Apple временно закрыла вход. Подождите полчаса. Это защита от частых входов, а не ошибка пароля. Каждое "
      "нажатие «Войти» продлевает запрет. Подождите полчаса, не входите в это время в другие Apple ID на этом "
      "компьютере и войдите один раз.";
constexpr std::string_view kConnectionDropped
    = "Связь с Apple оборвалась. Подождите пару минут. Пароль мог успеть дойти до Apple, поэтому «Кеструн» не "
      "повторяет вход само: частые попытки закрывают вход. Через пару минут нажмите «Войти» один раз.";
constexpr std::string_view kAppleSilent
    = "Apple не ответила на вход с этого адреса. Пароль на этом шаге Apple ещё не проверяла: код приходит только на "
      "верный пароль. «Кеструн» возьмёт другой адрес защищённого канала и повторит; если отказ повторяется, "
      "подождите пару минут и войдите один раз.";
// Shared by the "license is required" and "invalid response" rules.
constexpr std::string_view kNoRight
    = "У этого Apple ID нет права на приложение. Apple отдаёт приложение только аккаунту, который его уже получал. "
      "Проверьте, тот ли Apple ID выбран. Если тот, значит Apple больше не выдаёт приложение для этого региона.";

// Concatenates the three parts in order. It is used to place a host name inside a sentence.
std::string joined(std::string_view head, std::string_view middle, std::string_view tail)
{
    std::string text(head);
    text += middle;
    text += tail;
    return text;
}

// The opening and closing are the same in both variants. Only the middle changes, depending on
// whether the phone already refused trust ("userdeniedpairing").
std::string trustAdvice(std::string_view lower)
{
    std::string text = "iPhone подключён кабелем, но ещё не доверяет этому компьютеру. ";
    text += contains(lower, "userdeniedpairing")
        ? "На нём нажали «Не доверять». Отключите и подключите кабель, затем разблокируйте телефон, "
        : "Разблокируйте его, ";
    text += "нажмите на нём «Доверять» и введите код-пароль. Если окна «Доверять этому компьютеру?» нет, откройте "
            "Apple Devices (или iTunes): там оно появится.";
    return text;
}

} // namespace

// Public so the same text can be shown without going through humanize.
std::string freshAppleSignInAdvice()
{
    return "Apple просит заново подтвердить вход. Войдите один раз: введите пароль, затем код с iPhone. После этого "
           "установки пойдут без входа.";
}

std::string appleServiceAdvice()
{
    return "Не отвечает служба Apple. Запустите Apple Devices. Откройте «Настройка» и запустите Apple Devices. Если её "
           "нет, поставьте из Microsoft Store (подойдёт и iTunes). Потом подключите iPhone, разблокируйте и нажмите "
           "«Обновить». Не помогло: перезагрузите Windows.";
}

const std::vector<std::string>& adviceHeadlines()
{
    // The list is built once on the first call and returned by reference. For example, "Связь с
    // Apple оборвалась. Подождите пару минут" is how kConnectionDropped opens.
    static const std::vector<std::string> headlines {
        "Apple временно закрыла вход. Подождите полчаса",
        "Apple не завершила вход. Не нажимайте «Войти» снова",
        "Apple не приняла вход. Подождите полчаса и войдите один раз",
        "Связь с Apple оборвалась. Подождите пару минут",
        "Не скачался модуль для входа. Повторите",
        "Код не подошёл. Проверьте цифры",
        "Не отвечает служба Apple. Запустите Apple Devices",
    };
    return headlines;
}

// The order of the rules is part of the behaviour: a damaged cookie file
// outranks a request for a fresh sign-in, rate limits outrank every transport
// failure, and the sign-in context decides what an empty answer from Apple
// means.
std::string humanize(const std::string& output)
{
    const std::string lower = detail::lowercased(output);
    // The output counts as part of a sign-in when it mentions authentication, or a failed request
    // that was not a send failure. This flag decides how an empty or 204/404 answer from Apple is
    // read, and whether a server connection drop gets the general network advice.
    const bool signInContext = contains(lower, "authentication")
        || (contains(lower, "request failed:") && !contains(lower, "failed to send"));

    // Tested first: with a damaged cookie file the tool did not run, so anything else in the
    // output is not its answer.
    if (contains(lower, "cannot load cookies"))
        return "Файл сеанса ipatool (.ipatool\\cookies в папке пользователя) оказался испорчен, и утилита не "
               "запускалась. «Кеструн» убрало его в сторону, повторите действие. Если попросит, войдите в Apple "
               "Account заново.";
    // The classifiers get the lowercased text; their markers match in any ASCII case.
    if (needsFreshAppleSignIn(lower))
        return freshAppleSignInAdvice();
    if (contains(lower, "did not complete verification"))
        return "Код не подошёл. Проверьте цифры. Если код устарел, нажмите «Ввести пароль заново»: Apple пришлёт "
               "новый.";
    if (contains(lower, "2fa code must contain exactly six digits"))
        return "Код состоит из шести цифр.";
    // Rate limits outrank every transport rule below, because the only thing that helps is to
    // wait.
    if (containsAny(lower, { "rate limited authentication", "too many attempts", "requested a wait longer than" }))
        return std::string(kRateLimited);
    // A transport error during a login attempt gets the connection-dropped advice, which tells the
    // user not to repeat the sign-in at once.
    if (detail::loginAttemptsShowTransportError(lower))
        return std::string(kConnectionDropped);
    // A bad redirect, or a 204, 404 or non-plist answer in a sign-in context, means Apple did not
    // answer this address. Outside sign-in, the same answer falls to the general App Store error
    // rule further down.
    if (contains(lower, "authentication redirect is missing location")
        || (signInContext && contains(lower, "unexpected response from apple")
            && containsAny(lower, { "204", "non-plist body", "404" })))
        return std::string(kAppleSilent);
    if (loginAttemptsShowEmptyAppleAnswer(lower))
        return std::string(kAppleSilent);
    // This advice asks the user not to press sign-in again, unlike the kAppleSilent advice above.
    if (contains(lower, "no usable authentication response"))
        return joined("Apple не завершила вход. Не нажимайте «Войти» снова. Так Apple отвечает, когда временно закрыла "
                      "вход из-за частых попыток, и код тоже не приходит. Подождите полчаса, войдите под этим Apple "
                      "ID на самом iPhone (Настройки, ваше имя), при нужде снимите блокировку на ",
            kUnlockSiteHost, " и войдите здесь один раз.");
    if (isAuthenticationRedirectFailure(lower))
        return "Apple перенаправила вход на неподходящий адрес. Подождите пару минут и нажмите «Войти» один раз.";
    // The same advice as the transport rule above. It comes later, so the explicit answers in
    // between win.
    if (loginMayHaveReachedApple(lower))
        return std::string(kConnectionDropped);
    if (contains(lower, "account is disabled"))
        return joined("Apple заблокировала этот Apple ID. Снимите блокировку на ", kUnlockSiteHost,
            " или в Настройках iPhone, войдите под этим Apple ID на самом iPhone, потом повторите вход здесь.");
    if (contains(lower, "keychain passphrase is required"))
        return "Не удалось открыть хранилище входа Apple Account на этом компьютере. Перезапустите «Кеструн» и "
               "войдите снова; если ошибка повторится, напишите в поддержку. Это не ошибка пароля.";
    // A proxy that refused the tunnel means the protected channel failed, and the advice says the
    // password is not at fault.
    if (isProxyConnectRefusal(lower))
        return "Нет связи с защищённым каналом «Кеструна». Повторите вход через минуту: это не ошибка пароля.";
    // Timeouts while fetching the signing module get their own advice about the download. Any
    // other failure of the module gets a general retry advice.
    if (containsAny(lower, { "unicorn", "sap action signer" })) {
        if (containsAny(lower, { "deadline", "timeout", "cancellation" }))
            return "Не скачался модуль для входа. Повторите. Модуль весит около 16 МБ и качается только при первом "
                   "входе. Лучше повторить на другом подключении.";
        return "Не удалось подготовить модуль подписи для входа в App Store. Повторите попытку; это не ошибка пароля.";
    }
    if (containsAny(lower, { "temporarily unavailable", "temporarily unable to process" }))
        return "Apple не выдаёт новую лицензию на это приложение. Его убрали из открытого каталога. Поставить можно "
               "только с Apple ID, у которого оно уже есть.";
    if (contains(lower, "license is required"))
        return std::string(kNoRight);
    if (contains(lower, "does not declare appletvos support"))
        return "App Store отдал не версию для Apple TV: в скачанном файле нет поддержки tvOS. Проверьте номер "
               "tvOS-версии приложения.";
    if (contains(lower, "platform version lookup returned no"))
        return "App Store не нашёл версию этого приложения для Apple TV. Для Apple TV нужен номер tvOS-версии "
               "(External Version ID); у приложений из каталога Apple TV он подставляется сам.";
    // A broad marker, so it comes after the specific license and platform rules.
    if (contains(lower, "invalid response"))
        return std::string(kNoRight);
    if (contains(lower, "sign-in required"))
        return "Сеанс Apple Account истёк. Войдите заново.";
    if (contains(lower, "account not in this store"))
        return "Приложение относится к другому региону App Store.";
    if (contains(lower, "app not found"))
        return "App Store не нашёл приложение по Bundle ID. Попробуйте его числовой Store ID.";
    // "password protected" also reaches here, so this lock rule comes after every sign-in rule
    // that could mention a password.
    if (containsAny(
            lower, { "device is locked", "passcode", "please unlock", "passwordprotected", "password protected" }))
        return "iPhone заблокирован. Разблокируйте экран кодом-паролем, не отключая кабель, и не гасите его до конца "
               "работы.";
    // Tested before the pairing markers, which would also match, so a stale trust record gets the
    // re-trust advice.
    if (containsAny(lower, { "invalidhostid", "invalid host id" }))
        return "iPhone не узнаёт этот компьютер: сохранённое доверие устарело. Нажмите «Доверять заново», "
               "разблокируйте iPhone, нажмите на нём «Доверять» и введите код-пароль.";
    if (containsAny(lower,
            { "pairrecord", "pair record", "readpair", "is the device paired", "pairingdialogresponsepending",
                "userdeniedpairing", "not paired", "pairing", "trust this computer" }))
        return trustAdvice(lower);
    if (isAppleServiceDrop(lower))
        return "Служба Apple оборвала связь с телефоном посреди опроса. Нажмите «Обновить»; если повторится, отключите "
               "и подключите кабель.";
    // A connect failure to port 27015 or to usbmuxd means the device service is not running.
    if (containsAny(lower, { "27015", "usbmuxd" })
        && containsAny(lower,
            { "connectex", "refused", "no connection could be made", "dial tcp", "i/o timeout", "could not connect",
                "connect:" }))
        return appleServiceAdvice();
    if (contains(lower, "connectex") || (contains(lower, "device list") && contains(lower, "refused")))
        return appleServiceAdvice();
    if (containsAny(lower, { "no device found", "device not found", "no such device" }))
        return "iPhone не найден. Проверьте кабель и разблокируйте телефон.";
    // "tunnel" is a broad marker and is tested only after the device rules above it.
    if (contains(lower, "tunnel"))
        return "Нет служебного соединения с iPhone. Отключите и подключите кабель; если не поможет, перезагрузите "
               "телефон.";
    if (containsAny(lower, { "not enough space", "insufficient space", "no space left" }))
        return "На iPhone не хватает места. Освободите хранилище (Настройки, Основные, Хранилище iPhone) и нажмите "
               "«Обновить».";
    // "signature" is broad as well. It comes after the sign-in rules, so the sign-in signing
    // module is handled by its own rule first.
    if (containsAny(lower, { "applicationverificationfailed", "mismatched signature", "signature", "not signed" }))
        return "iPhone отклонил подпись пакета. Скачайте приложение заново.";
    if (containsAny(lower, { "device is busy", "already in progress" }))
        return "iPhone занят другой установкой. Дождитесь её окончания.";
    if (containsAny(lower, { "bag for redownload", "redownload fallback" }))
        return joined("Служебный адрес Apple не открылся из этой сети. Приложения нет в открытом каталоге, и Apple "
                      "выдаёт его через ",
            kRedownloadServiceHost,
            ". Попробуйте другую сеть или выключите VPN. Если сеть ни при чём, Apple больше не выдаёт это приложение.");
    // Any unexpected App Store answer left over from the specific rules above.
    if (contains(lower, "unexpected response from apple"))
        return "App Store ответил ошибкой и не отдал файл приложения. Повторите попытку позже. Если ошибка "
               "повторяется, проверьте, тот ли Apple Account выбран.";
    // A server connection drop gets the network advice only outside a sign-in. Inside one, the
    // earlier sign-in rules decide.
    if (containsAny(lower,
            { "tls handshake timeout", "dial tcp", "i/o timeout", "no such host", "connection refused",
                "network is unreachable", "failed to get bag", "failed to make round trip", "context deadline exceeded",
                "client.timeout" })
        || (!signInContext && isServerConnectionDrop(lower)))
        return "Нет связи с серверами Apple. Проверьте интернет. Если включены VPN, прокси или антивирус с проверкой "
               "защищённых соединений, попробуйте без них.";
    if (contains(lower, "two-factor authentication"))
        return "Apple запросила код двухфакторной проверки. Введите код с доверенного устройства и повторите вход.";
    // An empty result tells the caller that no rule matched.
    return {};
}

} // namespace kestrun
