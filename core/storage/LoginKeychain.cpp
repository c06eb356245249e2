// libsecret's headers use "signals" as a field name, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "storage/LoginKeychain.h"

namespace corvane {

namespace {

// Items are found by service and account only, whichever program's schema created them.
const SecretSchema* schema() {
    static const SecretSchema value = [] {
        SecretSchema s{};
        s.name = "org.corvane.Corvane.Password";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {"directory", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &value;
}

struct Unref {
    void operator()(GError* error) const { g_error_free(error); }
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
    void operator()(SecretValue* value) const { secret_value_unref(value); }
    void operator()(SecretService* service) const { g_object_unref(service); }
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};

// An out-parameter GError that frees itself.
struct GErrorOut {
    GError* error = nullptr;
    GErrorOut() = default;
    GErrorOut(const GErrorOut&) = delete;
    GErrorOut& operator=(const GErrorOut&) = delete;
    ~GErrorOut() {
        if (error)
            g_error_free(error);
    }
    GError** out() { return &error; }
};

KeychainError keychainError(const GError* error) {
    QString remoteName;
    if (g_dbus_error_is_remote_error(error)) {
        gchar* name = g_dbus_error_get_remote_error(error);
        remoteName = QString::fromUtf8(name);
        g_free(name);
    }
    return LoginKeychain::errorFor(QString::fromUtf8(g_quark_to_string(error->domain)), error->code, remoteName);
}

struct Lookup {
    std::unique_ptr<SecretService, Unref> service;
    std::unique_ptr<GHashTable, Unref> attributes;
    std::unique_ptr<GList, Unref> items; // every match
    ::SecretItem* item = nullptr;        // the first match that is the item asked for
};

bool hasDirectory(::SecretItem* item) {
    const std::unique_ptr<GHashTable, Unref> attributes(secret_item_get_attributes(item));
    const auto* value = static_cast<const gchar*>(g_hash_table_lookup(attributes.get(), "directory"));
    return value && *value;
}

// Finds the item without unlocking anything: a locked collection still lists its items.
void lookUp(Lookup& lookup, const QString& service, const QString& account, const QString& directory) {
    GErrorOut error;
    lookup.service.reset(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
    // Without a session bus there is no Secret Service to reach either.
    if (!lookup.service)
        throw error.error->domain == G_IO_ERROR ? KeychainError::unavailable() : keychainError(error.error);
    const QByteArray serviceText = service.toUtf8();
    const QByteArray accountText = account.toUtf8();
    const QByteArray directoryText = directory.toUtf8();
    lookup.attributes.reset(secret_attributes_build(schema(), "service", serviceText.constData(), "account",
                                                    accountText.constData(), nullptr));
    if (!directory.isEmpty())
        g_hash_table_insert(lookup.attributes.get(), g_strdup("directory"), g_strdup(directoryText.constData()));
    lookup.items.reset(secret_service_search_sync(lookup.service.get(), schema(), lookup.attributes.get(),
                                                  SECRET_SEARCH_ALL, nullptr, error.out()));
    if (error.error)
        throw keychainError(error.error);
    // A new item of the own folder gets an empty directory: the service replaces an item whose attributes
    // include all those stored, which without it would be any other folder's item.
    if (directory.isEmpty())
        g_hash_table_insert(lookup.attributes.get(), g_strdup("directory"), g_strdup(""));
    // A search matches every item that has at least these attributes: the default folder's item is the
    // one without a directory of its own.
    for (GList* entry = lookup.items.get(); entry; entry = entry->next) {
        auto* candidate = static_cast<::SecretItem*>(entry->data);
        if (!directory.isEmpty() || !hasDirectory(candidate)) {
            lookup.item = candidate;
            return;
        }
    }
}

// Asks the service to unlock the item's collection (it may prompt); a refused or dismissed
// prompt leaves it locked.
void unlock(SecretService* service, ::SecretItem* item) {
    if (!secret_item_get_locked(item))
        return;
    GErrorOut error;
    GList objects{item, nullptr, nullptr};
    const gint unlocked = secret_service_unlock_sync(service, &objects, nullptr, nullptr, error.out());
    if (error.error)
        throw keychainError(error.error);
    if (unlocked < 1 || secret_item_get_locked(item))
        throw KeychainError::locked();
}

SecretValue* newValue(const QByteArray& bytes) {
    const bool text = g_utf8_validate(bytes.constData(), bytes.size(), nullptr);
    return secret_value_new(bytes.constData(), bytes.size(), text ? "text/plain" : "application/octet-stream");
}

} // namespace

// Locked collections, refused access and a missing service are told apart so the user gets
// specific advice; everything else (D-Bus failures) is a failure with its code.
KeychainError LoginKeychain::errorFor(const QString& domain, int code, const QString& remoteName) {
    const auto is = [&](GQuark quark, int expected) {
        return domain == QLatin1String(g_quark_to_string(quark)) && code == expected;
    };
    if (is(SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
        remoteName == QLatin1String("org.freedesktop.Secret.Error.IsLocked"))
        return KeychainError::locked();
    if (is(G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) || is(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED) ||
        is(G_IO_ERROR, G_IO_ERROR_CANCELLED) || remoteName == QLatin1String("org.freedesktop.DBus.Error.AccessDenied"))
        return KeychainError::denied();
    if (is(G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) || is(G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
        remoteName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        remoteName == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return KeychainError::unavailable();
    return KeychainError::failed(int32_t(code));
}

std::unique_ptr<SecretItem> LoginKeychain::item(const QString& account, const QString& label,
                                                const QString& directory) {
    return std::make_unique<LoginKeychainItem>(m_service, account, label, directory);
}

std::optional<QByteArray> LoginKeychainItem::read() {
    Lookup lookup;
    lookUp(lookup, m_service, m_account, m_directory);
    if (!lookup.item)
        return std::nullopt;
    ::SecretItem* item = lookup.item;
    unlock(lookup.service.get(), item);
    GErrorOut error;
    if (!secret_item_load_secret_sync(item, nullptr, error.out()))
        throw keychainError(error.error);
    const std::unique_ptr<SecretValue, Unref> value(secret_item_get_secret(item));
    if (!value.get())
        throw KeychainError::unreadable();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return QByteArray(bytes, qsizetype(length));
}

void LoginKeychainItem::write(const QByteArray& bytes) {
    Lookup lookup;
    lookUp(lookup, m_service, m_account, m_directory);
    const std::unique_ptr<SecretValue, Unref> value(newValue(bytes));
    GErrorOut error;
    if (::SecretItem* item = lookup.item) {
        unlock(lookup.service.get(), item);
        if (!secret_item_set_secret_sync(item, value.get(), nullptr, error.out()))
            throw keychainError(error.error);
        return;
    }
    const QByteArray label = m_label.toUtf8();
    if (!secret_service_store_sync(lookup.service.get(), schema(), lookup.attributes.get(), SECRET_COLLECTION_DEFAULT,
                                   label.constData(), value.get(), nullptr, error.out()))
        throw keychainError(error.error);
}

} // namespace corvane
