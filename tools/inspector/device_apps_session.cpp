/*
 * Lists the user apps of one device with libimobiledevice: it asks usbmuxd for the device, opens a
 * lockdown session with a handshake, refuses systems older than 11, starts the installation
 * service and asks it to browse. Each handle is held in a unique_ptr with its own free function,
 * so an early return releases whatever was opened up to that point. Library error codes are folded
 * into the short failure codes that deviceAppsReply turns into messages.
 */
#include "tools/inspector/device_apps_session.h"

#include "tools/inspector/device_apps_listing.h"
#include "tools/inspector/property_list.h"

#include <libimobiledevice/libimobiledevice.h>
#include <memory>
#include <optional>
#include <usbmuxd.h>

namespace kestrun::inspector {
namespace {

// The label passed with the lockdown handshake to name this client to the device.
constexpr const char* kLabel = "kestrun-ipa-inspect";

struct FreeDevice {
    void operator()(idevice_private* device) const { idevice_free(device); }
};
struct FreeLockdown {
    void operator()(lockdownd_client_private* client) const { lockdownd_client_free(client); }
};
struct FreeService {
    void operator()(lockdownd_service_descriptor* service) const { lockdownd_service_descriptor_free(service); }
};
struct FreeProxy {
    void operator()(instproxy_client_private* client) const { instproxy_client_free(client); }
};
struct FreeOptions {
    void operator()(void* options) const { instproxy_client_options_free(options); }
};

// The device's ProductVersion string, or no value when lockdown refuses the query; PropertyList
// owns the returned node so it is released once the string is read.
std::optional<std::string> productVersion(lockdownd_client_t lockdown)
{
    plist_t value = nullptr;
    if (lockdownd_get_value(lockdown, nullptr, "ProductVersion", &value) != LOCKDOWN_E_SUCCESS)
        return std::nullopt;
    const PropertyList owned(value);
    return stringValue(owned.root());
}

} // namespace

std::string lockdownFailureCode(lockdownd_error_t error)
{
    // Passcode and escrow states mean "locked", every pairing or pair-record problem "not_paired",
    // transport and session breaks "connection_lost"; any other error, such as a service that
    // fails to start, "service".
    switch (error) {
    case LOCKDOWN_E_PASSWORD_PROTECTED:
    case LOCKDOWN_E_ESCROW_LOCKED:
        return "locked";
    case LOCKDOWN_E_PAIRING_FAILED:
    case LOCKDOWN_E_USER_DENIED_PAIRING:
    case LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING:
    case LOCKDOWN_E_MISSING_HOST_ID:
    case LOCKDOWN_E_INVALID_HOST_ID:
    case LOCKDOWN_E_MISSING_PAIR_RECORD:
    case LOCKDOWN_E_SAVE_PAIR_RECORD_FAILED:
    case LOCKDOWN_E_INVALID_PAIR_RECORD:
    case LOCKDOWN_E_PAIRING_PROHIBITED_OVER_THIS_CONNECTION:
        return "not_paired";
    case LOCKDOWN_E_RECEIVE_TIMEOUT:
        return "timeout";
    case LOCKDOWN_E_MUX_ERROR:
    case LOCKDOWN_E_SSL_ERROR:
    case LOCKDOWN_E_PLIST_ERROR:
    case LOCKDOWN_E_INVALID_RESPONSE:
    case LOCKDOWN_E_NO_RUNNING_SESSION:
    case LOCKDOWN_E_SESSION_INACTIVE:
        return "connection_lost";
    default:
        return "service";
    }
}

std::string installationProxyFailureCode(instproxy_error_t error)
{
    // Only a timeout and a failed connection or unreadable answer are told apart; every other
    // installation-service error is "service".
    switch (error) {
    case INSTPROXY_E_RECEIVE_TIMEOUT:
        return "timeout";
    case INSTPROXY_E_CONN_FAILED:
    case INSTPROXY_E_PLIST_ERROR:
        return "connection_lost";
    default:
        return "service";
    }
}

bool isTooOldForOffloading(const std::string& version)
{
    // The leading run of digits is the major version: "10.3.4" gives 10 and is too old, "11.0"
    // gives 11 and is not. A string starting with a non-digit leaves digits at 0, and a fifth
    // digit breaks with digits at 5; both return false.
    int major = 0;
    std::size_t digits = 0;
    for (char c : version) {
        if (c < '0' || c > '9' || ++digits > 4)
            break;
        major = major * 10 + (c - '0');
    }
    return digits > 0 && digits <= 4 && major < 11;
}

DeviceAppsResult listDeviceApps(const std::string& udid)
{
    // libimobiledevice says only "no device" when usbmuxd itself is not
    // there; ask usbmuxd first so that the user is told which one it is.
    usbmuxd_device_info_t found {};
    // usbmuxd_get_device returns a negative value when usbmuxd cannot be reached and 0 when it
    // knows no device with this UDID, over USB or the network.
    const int lookup = usbmuxd_get_device(
        udid.c_str(), &found, static_cast<usbmux_lookup_options>(DEVICE_LOOKUP_USBMUX | DEVICE_LOOKUP_NETWORK));
    if (lookup < 0)
        return deviceAppsFailure("usbmuxd");
    if (lookup == 0)
        return deviceAppsFailure("no_device");

    idevice_t rawDevice = nullptr;
    if (idevice_new_with_options(
            &rawDevice, udid.c_str(), static_cast<idevice_options>(IDEVICE_LOOKUP_USBMUX | IDEVICE_LOOKUP_NETWORK))
        != IDEVICE_E_SUCCESS)
        return deviceAppsFailure("no_device");
    const std::unique_ptr<idevice_private, FreeDevice> device(rawDevice);

    lockdownd_client_t rawLockdown = nullptr;
    const lockdownd_error_t handshake = lockdownd_client_new_with_handshake(device.get(), &rawLockdown, kLabel);
    // Wrapped before the status check so that whatever the call left in rawLockdown is freed on
    // every path; not const because it is reset early below.
    std::unique_ptr<lockdownd_client_private, FreeLockdown> lockdown(rawLockdown);
    if (handshake != LOCKDOWN_E_SUCCESS)
        return deviceAppsFailure(lockdownFailureCode(handshake));
    // A version that cannot be read does not stop the listing; only a readable version with a
    // major below 11 gives "old_ios".
    if (const std::optional<std::string> version = productVersion(lockdown.get());
        version && isTooOldForOffloading(*version))
        return deviceAppsFailure("old_ios");

    lockdownd_service_descriptor_t rawService = nullptr;
    const lockdownd_error_t started = lockdownd_start_service(lockdown.get(), INSTPROXY_SERVICE_NAME, &rawService);
    const std::unique_ptr<lockdownd_service_descriptor, FreeService> service(rawService);
    if (started != LOCKDOWN_E_SUCCESS)
        return deviceAppsFailure(lockdownFailureCode(started));
    // With the service descriptor held, the lockdown client is freed before the installation
    // service connection opens; device and descriptor stay alive until the function returns.
    lockdown.reset();

    instproxy_client_t rawProxy = nullptr;
    const instproxy_error_t connected = instproxy_client_new(device.get(), service.get(), &rawProxy);
    const std::unique_ptr<instproxy_client_private, FreeProxy> proxy(rawProxy);
    if (connected != INSTPROXY_E_SUCCESS)
        return deviceAppsFailure(installationProxyFailureCode(connected));

    const std::unique_ptr<void, FreeOptions> options(instproxy_client_options_new());
    // Only user-installed apps, and only the six attributes of kListingAttributes; the trailing
    // nullptr ends the variadic attribute list.
    instproxy_client_options_add(options.get(), "ApplicationType", "User", nullptr);
    instproxy_client_options_set_return_attributes(options.get(), kListingAttributes[0], kListingAttributes[1],
        kListingAttributes[2], kListingAttributes[3], kListingAttributes[4], kListingAttributes[5], nullptr);
    plist_t listing = nullptr;
    const instproxy_error_t browsed = instproxy_browse(proxy.get(), options.get(), &listing);
    // The listing is owned before the status is checked, so anything the call left in it is freed
    // on failure as well.
    const PropertyList ownedListing(listing);
    if (browsed != INSTPROXY_E_SUCCESS)
        return deviceAppsFailure(installationProxyFailureCode(browsed));
    DeviceAppsResult result;
    // appsFromListing reads the tree while ownedListing still holds it; the DeviceApp values it
    // returns keep their own strings.
    result.apps = appsFromListing(ownedListing.root());
    return result;
}

} // namespace kestrun::inspector
