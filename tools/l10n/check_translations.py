#!/usr/bin/env python3
"""Checks every translated language file against the writing rules of its language.

The catalogue generator already refuses a file that misses a key or changes a key's shape. This checker reads
what the generator lets through and looks at the words: placeholders in every form, plural forms, digits, the
product word and outside names, punctuation, line breaks, the form of address, the glossary terms and the keys
whose texts must equal other keys' texts, and the wording that each language fixes for its keys
(fixed_wording.json beside this file: a whole text, a counted form or a piece that the key's text holds exactly).
It runs over every xx.json beside en.json and prints one line per problem.

Usage: check_translations.py --data-dir DIR [--wording FILE]
"""

import argparse
import json
import os
import re
import sys
import unicodedata

PRODUCT = "Kestravin"

# Outside names that stay in Latin letters, written as in English.
BRANDS = ["Windows Hello", "Windows", "OneDrive", "Google Drive", "Google", "iCloud", "Apple", "Microsoft",
          "Firefox", "Chrome", "Edge", "Safari", "iPhone", "iPad", "Android", "Bitwarden", "1Password", "LastPass",
          "Dashlane", "Proton Pass"]

# Texts whose language words the sentence without the product word (ja "On a computer, the side bar ...",
# tr "Vault locked — open": the Turkish tray entry names no app).
PRODUCT_WORD_LEFT_OUT = {("ja", "helpTopicDesktopAppBody"), ("tr", "trayVaultLocked")}

# Labels that spell an outside name in the letters of the language ("جوجل").
BRAND_IN_OWN_LETTERS = {("ar", "titleHint")}

# Bengali writes its own digits in these texts only (the numbers that messages insert are ASCII digits); every
# other language and text writes ASCII digits.
BENGALI_DIGIT_KEYS = {"importResultReplacedInTrash", "importReviewReplaceHint", "trashMoveConfirm",
                      "trashSettingsSubtitle", "trashMoveManyConfirm", "helpTopicBreachShieldBody",
                      "helpTopicVaultHealthBody", "localBridgePairWindowOpen", "localBridgePairWindowHint",
                      "vaultHealthOldBadge", "vaultHealthOld", "weakMasterPasswordMessage", "tagUsage",
                      "tagFilterCount", "deskBulkTagDone", "deskScoreCaption"}
BENGALI_DIGITS = "০১২৩৪৫৬৭৮৯"

# Bengali one forms that write the Bengali digit for one item; like the digit 1 of a Hindi one form, it stands for
# the count, so 0 shows the one form with the ASCII digit 0 in its place.
BENGALI_FIXED_ONE = {"tagUsage": "১টি", "tagFilterCount": "১টি", "deskBulkTagDone": "১টি"}

# Right-to-left texts keep a file extension's full stop with the extension by a left-to-right mark: before ".zip",
# and on each side of ".json" and ".1pux", where right-to-left text follows at once.
LRM = "\u200e"
RTL_LANGS = {"ar", "ur"}
LRM_BEFORE = {"importAppleIntro": ".zip", "importAppleIosSteps": ".zip", "importDeleteFileMobile": ".zip"}
LRM_AROUND = {"importSourceBitwardenSteps": ".json", "importSourceOnePasswordDetail": ".1pux",
              "importSourceOnePasswordSteps": ".1pux", "importDeleteExportReminder1pux": ".1pux"}

# Sentence stops of the languages that do not end a sentence with the full stop, and the abbreviations that keep it.
SENTENCE_STOP = {"ur": "\u06d4", "hi": "\u0964", "bn": "\u0964"}
SCRIPT_LETTERS = {"ar": "\u0600-\u06ff", "ur": "\u0600-\u06ff", "hi": "\u0900-\u097f", "bn": "\u0980-\u09ff"}
KEPT_ABBREVIATIONS = {"hi": {"उदा", "से"}, "bn": {"সে"}}
# Arabic and Urdu write the comma, question mark and semicolon of their script.
ARABIC_SCRIPT_MARKS = {",": "\u060c", "?": "\u061f", ";": "\u061b"}

# The forms each language writes over all its counted messages (other is always among them). Japanese and
# Chinese count without a one form: a count of 1 takes the other text like every count there.
PLURAL_CATEGORIES = {
    "ar": {"zero", "one", "two", "few", "many", "other"},
    "bn": {"zero", "one", "other"}, "de": {"zero", "one", "other"}, "hi": {"zero", "one", "other"},
    "tr": {"zero", "one", "other"}, "ur": {"zero", "one", "other"},
    "es": {"zero", "one", "other"}, "fr": {"zero", "one", "other"}, "pt": {"zero", "one", "other"},
    "ru": {"zero", "one", "few", "many", "other"},
    "ja": {"zero", "other"}, "zh": {"zero", "other"},
}

# The counted messages whose forms are fixed per language: exactly these besides other, no more and no fewer.
_TABLE_LANGS = ["ar", "bn", "de", "es", "fr", "hi", "ja", "pt", "ru", "tr", "ur", "zh"]
_PLURAL_TABLE_ROWS = """
tagUsage                   | zero one | zero one | zero one | zero one | zero one | zero one | zero | zero one | zero one | zero one | zero one | zero
tagFilterCount             | one | one | one | one | one | one | - | one | one | one | one | -
trashMoveManyConfirm       | zero one two few many | - | one | one | one | one | - | one | one few many | - | one | -
trashMovedMany             | zero one two few many | - | one | one | one | one | - | one | one few many | - | one | -
trashRestoredMany          | zero one two few many | - | one | one | one | one | - | one | one few many | - | one | -
vaultItemCountFiltered     | few many | - | one | one | one | - | - | one | one few many | - | one | -
vaultItemCountFilteredA11y | one two few many | - | one | one | one | - | - | one | one few many | - | one | -
toastSecondsLeft           | zero one two few many | - | - | - | - | - | - | - | one few many | - | - | -
importMapRowCount          | zero one two few many | one | one | one | one | one | - | one | one few many | one | one | -
plainExportUnreadableRows  | - | - | one | one | one | - | - | one | one | - | - | -
restoreSetAsideNotice      | zero one two few many | - | one | one | one | one | - | one | one few many | - | one | -
deskSecHistory             | one | one | one | one | one | one | - | one | one few many | one | one | -
deskDurDays                | one two | one | one | one | one | one | - | one | one few many | one | one | -
deskBulkTagDone            | zero one | zero one | zero one | zero one | zero one | zero one | zero | zero one | zero one few many | zero one | zero one | zero
"""
PLURAL_FORM_TABLE = {}
for _row in _PLURAL_TABLE_ROWS.strip().splitlines():
    _cells = [c.strip() for c in _row.split("|")]
    PLURAL_FORM_TABLE[_cells[0]] = {
        lang: ({"other"} | (set() if cell == "-" else set(cell.split()))) for lang, cell in zip(_TABLE_LANGS, _cells[1:])}

# Counted messages whose one form writes the count it was chosen for: where a language's one category holds
# more than the number 1 (0 in fr, pt, bn, hi; 21, 31 ... in ru), that form shows the count, not a fixed "1".
COUNT_IN_ONE_FORM = ["tagUsage", "tagFilterCount", "trashMoveManyConfirm", "trashMovedMany", "trashRestoredMany",
                     "vaultItemCountFiltered", "vaultItemCountFilteredA11y", "toastSecondsLeft", "importMapRowCount",
                     "plainExportUnreadableRows", "restoreSetAsideNotice", "deskSecHistory", "deskDurDays",
                     "deskBulkTagDone"]
ONE_CATEGORY_WIDER_THAN_ONE = {"fr", "pt", "bn", "hi", "ru"}
# Hindi and Bengali one forms spell the digit 1, which the program replaces by the count (0 takes the one form).
ONE_FORM_WRITES_ONE = {"hi", "bn"}

# Messages that name one of their values twice.
NAMED_TWICE = {"cloudProviderChangeKeyRenewalPending": "provider", "cloudProviderUseForSyncBody": "newProvider"}

# Keys whose text is another key's text (or a fixed text) in every language, with the languages that differ.
SAME_AS = {
    "onboardingAutofillSignedIn": ("cloudAccountSignedInUnnamed", {}),
    "copy": ("keepOnScreenCopyButton", {"bn": None, "hi": None, "ru": None, "ur": None}),
    "deskSidebarTags": ("deskColTags", {}),
    "tagNameLabel": ("deskColName", {}),
    "keychainNoticeContinue": ("settingsContinue", {}),
    "itemIconTabColor": ("tagColorLabel", {}),
    "helpTopicVaultTitle": ("helpGroupVault", {}),
    "passwordLabel": ("field_password", {}),
    "importMapContinue": ("settingsContinue", {}),
    "uiShowPassword": ("importReviewShowPassword", {}),
    "importFieldPassword": ("field_password", {}),
    "vaultSelectAll": ("importReviewSelectAll", {}),
    "deskGroupSecurity": ("deskSecSecurity", {"tr": "itemIconSymShield", "zh": "itemIconSymShield"}),
    "fieldFmtTypePassword": ("field_password", {}),
    "fieldFmtTypePhone": ("importFieldPhone", {"ja": "field_phone"}),
    "fieldFmtTypePort": ("field_port", {}),
    "cardCvvLabel": ("=CVV", {}),
    "notesLabel": ("field_notes", {}),
    "fieldFmtTypeIban": ("=IBAN", {}),
    "settingsTitle": ("settings", {}),
    "tagsLabel": ("deskColTags", {}),
    "titleLabel": ("importFieldTitle", {"zh": "deskColName"}),
    "fullNameLabel": ("field_fullName", {}),
    "restoreFromCloudButton": ("lockedRestoreTitle", {}),
    "deskLockVault": ("trayLockVault", {}),
    "settingsPaneSecurity": ("deskSecSecurity", {"tr": "itemIconSymShield", "zh": "itemIconSymShield"}),
    "itemIconPickerTitle": ("deskIconLabel", {"de": "=Icon"}),
    "settingsPaneVault": ("vault", {}),
    "category_finance": ("group_finance", {}),
    "category_network": ("field_network", {}),
    "tryAgain": ("windowsHelloTryAgain", {"hi": "packagedVaultImportRetry"}),
    "importSourceFirefox": ("=Firefox", {}),
    "importSourceBitwarden": ("=Bitwarden", {}),
    "importSourceOnePassword": ("=1Password", {}),
    "importSourceLastPass": ("=LastPass", {}),
    "importSourceDashlane": ("=Dashlane", {}),
    "importSourceProtonPass": ("=Proton Pass", {}),
    "passkeyBadgeLabel": ("=Passkey", {}),
    "deskCol2fa": ("=2FA", {}),
    "field_cvv": ("=CVV", {}),
    "field_cashtag": ("=Cashtag", {}),
}

# Numbered steps: each line "N. ", one line feed between lines, none at the end.
STEP_KEYS = ["importSourceGoogleSteps", "importSourceFirefoxSteps", "importSourceBitwardenSteps",
             "importSourceOnePasswordSteps", "importSourceLastPassSteps", "importSourceDashlaneSteps",
             "importSourceProtonPassSteps", "importSourceGenericCsvSteps", "importAppleIosSteps",
             "importAppleMacSteps", "importAppleWindowsSteps"]
PARAGRAPH_KEYS = ["resetVaultBody"]

ELLIPSIS_KEYS = ["trayShowAll", "deskAddFieldHint", "deskNewSearchHint", "deskPaletteHint", "syncICloudPreparing",
                 "searchTemplates", "restoreInProgress", "backupInProgress"]

GERMAN_INFORMAL = set("""
cloudSyncTamperedBody fieldUiNoCountryMatch helpTopicPasskeysBody helpTopicBreachShieldBody helpTopicFirstLaunchBody
helpTopicZeroKnowledgeBodyNoICloud importErrorExchangeVersion importExchangeStartDetail importExchangeUnsupported
importExchangeBusy importExchangeStartFailed helpTopicSettingsBody helpTopicAutofillBody helpTopicBackupBody
helpTopicCloudSyncBodyNoICloud helpTopicVaultHealthBody helpTopicGeneratorBody helpTopicKeepOnScreenBody
helpTopicTwoFactorBody helpTopicUseItemBody cloudSignOutIncompleteBody helpTopicAddItemBody helpTopicVaultBody
helpTopicForgotPasswordBody helpTopicLockUnlockBody helpTopicRecoveryKeyBody helpTopicMasterPasswordBody
helpTopicOverviewBody helpGroupVault vaultKeyRenewalAbandonedAfterReset vaultKeyFollowed tagsCustomSection
tagsNoCustom tagImplicitHint tagNameEmpty helpTopicOrganizeBody helpTopicImportOtherAppBody helpTopicDesktopAppBody
helpTopicTabletBody importSuggestionAppleTitle importSuggestionAppleTransferIosBody
importSuggestionAppleTransferMacBody importSuggestionAppleFileBody importSuggestionBrowserBody
importSuggestionOtherAppTitle importSuggestionOtherAppBody importSuggestionLaterHint importPreviewPasskeysSkipped
""".split())
# Keys that repeat an informal key's text, the help screen's introduction and this platform's wording of an
# informal help text.
GERMAN_INFORMAL |= {"helpTopicVaultTitle", "helpIntro", "helpTopicAutofillBodyLinux", "helpTopicDesktopAppBodyLinux"}

# Keys whose texts quote the names of buttons, options or apps, in the quotation marks of the language.
_QUOTING_KEYS = {"keychainNoticeMessage", "secureStorageDamagedMessage", "tagDeleteConfirm", "importErrorNotText",
                 "closeToTrayNeverLocksWarning", "macRunInBackgroundSubtitle", "cloudSyncForeignBody",
                 "cloudSyncTooLargeBody", "cloudProviderNotActiveBody"}
_CJK_AND_RU_ELLIPSIS = {"trayShowAll": "char", "deskAddFieldHint": "char", "deskNewSearchHint": "char",
                        "deskPaletteHint": "char", "syncICloudPreparing": "char", "searchTemplates": "dots",
                        "restoreInProgress": "dots", "backupInProgress": "dots"}

LANGUAGE_RULES = {
    "de": {
        "quotes": ("„", "“"),
        "quote_keys": set("""helpTopicBreachShieldBody importNotCarriedSignInWithApple closeToTrayNeverLocksWarning
            helpTopicKeepOnScreenBody helpTopicForgotPasswordBody macRunInBackgroundSubtitle trayCloseNoticeBody
            secureStorageResetDialogMessage secureStorageDamagedMessage keychainNoticeMessage tagDeleteConfirm
            cloudSyncTooLargeBody helpTopicImportOtherAppBody importSuggestionAppleTransferIosBody
            importSuggestionAppleTransferMacBody cloudProviderNotActiveBody importErrorNotText""".split()),
        "ascii_quote_keys": {"settingsCloudErrorDeveloperError10", "settingsCloudErrorInsufficientScope"},
        "space_before": False,
        "ellipsis": {"trayShowAll": "attached", "deskAddFieldHint": "attached", "deskNewSearchHint": "attached",
                     "deskPaletteHint": "spaced", "syncICloudPreparing": "spaced", "searchTemplates": "dots",
                     "restoreInProgress": "dots", "backupInProgress": "dots"},
        "no_exclamation": True,
    },
    "fr": {
        "quotes": ("«", "»"),
        "quote_keys": set("""helpTopicBreachShieldBody importNotCarriedSignInWithApple closeToTrayNeverLocksWarning
            macRunInBackgroundSubtitle secureStorageResetDialogMessage secureStorageDamagedMessage
            keychainNoticeMessage tagDeleteConfirm cloudSyncTooLargeBody cloudProviderNotActiveBody""".split()),
        "ascii_quote_keys": {"settingsCloudErrorDeveloperError10", "settingsCloudErrorInsufficientScope"},
        "space_before": True,
        "nbsp_keys": {"onboardingSubtitle1", "onboardingSyncLocation"},
        "no_space_colon_keys": {"titleHint"},
        "ellipsis": {"trayShowAll": "attached", "deskAddFieldHint": "attached", "deskNewSearchHint": "attached",
                     "deskPaletteHint": "attached", "syncICloudPreparing": "attached", "searchTemplates": "dots",
                     "restoreInProgress": "dots", "backupInProgress": "dots"},
        "no_exclamation": True,
    },
    "es": {
        "quotes": ("«", "»"),
        "quote_keys": set("""helpTopicBreachShieldBody closeToTrayNeverLocksWarning macRunInBackgroundSubtitle
            secureStorageResetDialogMessage secureStorageDamagedMessage cloudSyncTooLargeBody tagDeleteConfirm
            cloudProviderNotActiveBody""".split()),
        "other_quote_keys": {"keychainNoticeMessage": ("“", "”"), "importErrorNotText": ("“", "”")},
        "ascii_quote_keys": {"settingsCloudErrorDeveloperError10", "settingsCloudErrorInsufficientScope"},
        "space_before": False,
        "inverted_question": True,
        "plain_spaces_only": True,
        "ellipsis": {"trayShowAll": "char", "deskAddFieldHint": "char", "deskNewSearchHint": "char",
                     "deskPaletteHint": "char", "syncICloudPreparing": "char", "searchTemplates": "dots",
                     "restoreInProgress": "dots", "backupInProgress": "dots"},
        "no_exclamation": True,
    },
    "pt": {
        "quotes": ("“", "”"),
        "quote_keys": set("""closeToTrayNeverLocksWarning macRunInBackgroundSubtitle secureStorageResetDialogMessage
            secureStorageDamagedMessage keychainNoticeMessage cloudSyncTooLargeBody tagDeleteConfirm
            cloudProviderNotActiveBody""".split()),
        "ascii_quote_keys": {"helpTopicBreachShieldBody", "settingsCloudErrorDeveloperError10",
                             "settingsCloudErrorInsufficientScope"},
        "space_before": False,
        "plain_spaces_only": True,
        "ellipsis": {"trayShowAll": "char", "deskAddFieldHint": "char", "deskNewSearchHint": "char",
                     "deskPaletteHint": "char", "syncICloudPreparing": "char", "searchTemplates": "dots",
                     "restoreInProgress": "dots", "backupInProgress": "dots"},
        "no_exclamation": True,
    },
    "ru": {
        "quotes": ("«", "»"),
        "quote_keys": _QUOTING_KEYS,
        "space_before": False,
        "plain_spaces_only": True,
        "ellipsis": _CJK_AND_RU_ELLIPSIS,
        "no_exclamation": True,
    },
    "tr": {
        "quotes": ("“", "”"),
        "quote_keys": _QUOTING_KEYS,
        "other_quote_keys": {"cloudProviderNotActiveBody": ("«", "»")},
        "ascii_quote_keys": {"settingsCloudErrorDeveloperError10", "settingsCloudErrorInsufficientScope",
                             "importNotCarriedReprompt"},
        "space_before": False,
        "plain_spaces_only": True,
        "ellipsis": _CJK_AND_RU_ELLIPSIS,
        "no_exclamation": True,
    },
    "ja": {
        "quotes": ("「", "」"),
        "quote_keys": _QUOTING_KEYS,
        "ascii_quote_keys": {"settingsCloudErrorDeveloperError10", "settingsCloudErrorInsufficientScope"},
        "space_before": False,
        "plain_spaces_only": True,
        "ellipsis": _CJK_AND_RU_ELLIPSIS,
        "no_exclamation": True,
        "full_width": True,
    },
    "zh": {
        "quotes": ("“", "”"),
        "quote_keys": _QUOTING_KEYS,
        "ascii_quote_keys": {"settingsCloudErrorDeveloperError10", "settingsCloudErrorInsufficientScope"},
        "space_before": False,
        "plain_spaces_only": True,
        "ellipsis": _CJK_AND_RU_ELLIPSIS,
        "no_exclamation": True,
        "full_width": True,
    },
}

# Recurring terms, each as it stands in the text of the key named with it.
GLOSSARY = {
    "de": [("foreignVaultRestoreMessage", "Tresor"), ("biometricLockedOut", "Master-Passwort"),
           ("foreignVaultRestoreMessage", "Wiederherstellungsschlüssel"),
           ("foreignVaultRestoreMessage", "Cloud-Sicherung"), ("foreignVaultRestoreConfirm", "wiederherstellen"),
           ("launchAtStartupFailed", "Einstellung"), ("themeTitle", "Design"), ("language", "Sprache"),
           ("startInTrayTitle", "Infobereich"), ("settingsPaneBackground", "Hintergrund"),
           ("localBridgeTitle", "Browser-Erweiterung"), ("localBridgeInvalidPinMessage", "Desktop-Browser-Brücke"),
           ("localBridgeForgetFirefoxTitle", "Kopplung"), ("biometricUnlock", "Biometrisches Entsperren"),
           ("helpSectionTitle", "Hilfe"), ("deskSelectItem", "Eintrag"), ("deskBulkAddTag", "Tag"),
           ("deskMoveToTrash", "Papierkorb"), ("deskCmdCopyPassword", "Passwort"),
           ("deskCmdCopyUsername", "Benutzernamen"), ("deskOpenWebsite", "Website"), ("deskScoreCaption", "Tresor"),
           ("deskSyncOff", "Synchronisierung"), ("deskBreachedTitle", "Geleakte"),
           ("deskCommandPalette", "Befehlspalette"), ("fieldFmtFieldTypeTitle", "Feld"),
           ("addItemCustomFields", "Benutzerdefinierte Felder"), ("templatesTitle", "Vorlagen"),
           ("fieldFmtTypeCardNumber", "Kartennummer"), ("cardExpiryLabel", "Ablauf"), ("fieldFmtTypeDate", "Datum"),
           ("fieldFmtTypeEmail", "E-Mail"), ("fieldFmtTypeUrl", "Webadresse"), ("fieldFmtTypeCountry", "Land"),
           ("itemIconChange", "Icon"), ("addItemFieldCopied", "Zwischenablage")],
    "fr": [("foreignVaultRestoreMessage", "coffre"), ("biometricLockedOut", "mot de passe maître"),
           ("foreignVaultRestoreMessage", "clé de récupération"),
           ("foreignVaultRestoreMessage", "sauvegarde dans le cloud"), ("foreignVaultRestoreConfirm", "restaurer"),
           ("launchAtStartupFailed", "réglage"), ("themeTitle", "Thème"), ("language", "Langue"),
           ("startInTrayTitle", "zone de notification"), ("settingsPaneBackground", "arrière-plan"),
           ("localBridgeTitle", "extension du navigateur"),
           ("localBridgeInvalidPinMessage", "pont navigateur de bureau"),
           ("localBridgeForgetFirefoxTitle", "association"), ("biometricUnlock", "Déverrouillage biométrique"),
           ("helpSectionTitle", "Aide"), ("deskSelectItem", "élément"), ("deskBulkAddTag", "étiquette"),
           ("deskMoveToTrash", "corbeille"), ("deskCmdCopyPassword", "mot de passe"),
           ("deskCmdCopyUsername", "nom d’utilisateur"), ("deskOpenWebsite", "site"), ("deskScoreCaption", "coffre"),
           ("deskSyncOff", "synchronisation"), ("deskBreachedTitle", "divulgués"),
           ("deskCommandPalette", "Palette de commandes"), ("fieldFmtFieldTypeTitle", "champ"),
           ("addItemCustomFields", "Champs personnalisés"), ("templatesTitle", "Modèles"),
           ("fieldFmtTypeCardNumber", "Numéro de carte"), ("cardExpiryLabel", "Expiration"),
           ("fieldFmtTypeDate", "Date"), ("fieldFmtTypeEmail", "E-mail"), ("fieldFmtTypeUrl", "Adresse web"),
           ("fieldFmtTypeCountry", "Pays"), ("itemIconChange", "icône"), ("addItemFieldCopied", "presse-papiers")],
    "es": [("foreignVaultRestoreMessage", "bóveda"), ("biometricLockedOut", "contraseña maestra"),
           ("foreignVaultRestoreMessage", "clave de recuperación"),
           ("foreignVaultRestoreMessage", "copia de seguridad en la nube"),
           ("foreignVaultRestoreConfirm", "restaurar"), ("launchAtStartupFailed", "ajuste"), ("themeTitle", "Tema"),
           ("language", "Idioma"), ("startInTrayTitle", "área de notificación"),
           ("settingsPaneBackground", "segundo plano"), ("localBridgeTitle", "extensión del navegador"),
           ("localBridgeInvalidPinMessage", "puente de navegador de escritorio"),
           ("localBridgeForgetFirefoxTitle", "vinculación"), ("biometricUnlock", "Desbloqueo biométrico"),
           ("helpSectionTitle", "Ayuda"), ("deskSelectItem", "elemento"), ("deskBulkAddTag", "etiqueta"),
           ("deskMoveToTrash", "papelera"), ("deskCmdCopyPassword", "contraseña"),
           ("deskCmdCopyUsername", "nombre de usuario"), ("deskOpenWebsite", "sitio web"),
           ("deskScoreCaption", "bóveda"), ("deskSyncOff", "sincronización"), ("deskBreachedTitle", "filtradas"),
           ("deskCommandPalette", "Paleta de comandos"), ("fieldFmtFieldTypeTitle", "campo"),
           ("addItemCustomFields", "Campos personalizados"), ("templatesTitle", "Plantillas"),
           ("fieldFmtTypeCardNumber", "Número de tarjeta"), ("cardExpiryLabel", "Vencimiento"),
           ("fieldFmtTypeDate", "Fecha"), ("fieldFmtTypeEmail", "Correo electrónico"),
           ("fieldFmtTypeUrl", "Dirección web"), ("fieldFmtTypeCountry", "País"), ("itemIconChange", "icono"),
           ("addItemFieldCopied", "portapapeles")],
    "pt": [("foreignVaultRestoreMessage", "cofre"), ("biometricLockedOut", "senha mestra"),
           ("foreignVaultRestoreMessage", "chave de recuperação"),
           ("foreignVaultRestoreMessage", "backup na nuvem"), ("foreignVaultRestoreConfirm", "restaurar"),
           ("launchAtStartupFailed", "configuração"), ("themeTitle", "Tema"), ("language", "Idioma"),
           ("startInTrayTitle", "área de notificação"), ("settingsPaneBackground", "segundo plano"),
           ("localBridgeTitle", "extensão do navegador"),
           ("localBridgeInvalidPinMessage", "ponte do navegador de computador"),
           ("localBridgeForgetFirefoxTitle", "pareamento"), ("biometricUnlock", "Desbloqueio biométrico"),
           ("helpSectionTitle", "Ajuda"), ("deskSelectItem", "item"), ("deskBulkAddTag", "etiqueta"),
           ("deskMoveToTrash", "lixeira"), ("deskCmdCopyPassword", "senha"),
           ("deskCmdCopyUsername", "nome de usuário"), ("deskOpenWebsite", "site"), ("deskScoreCaption", "cofre"),
           ("deskSyncOff", "sincronização"), ("deskBreachedTitle", "vazadas"),
           ("deskCommandPalette", "Paleta de comandos"), ("fieldFmtFieldTypeTitle", "campo"),
           ("addItemCustomFields", "Campos Personalizados"), ("templatesTitle", "Modelos"),
           ("fieldFmtTypeCardNumber", "Número do cartão"), ("cardExpiryLabel", "Validade"),
           ("fieldFmtTypeDate", "Data"), ("fieldFmtTypeEmail", "E-mail"), ("fieldFmtTypeUrl", "Endereço da web"),
           ("fieldFmtTypeCountry", "País"), ("itemIconChange", "ícone"),
           ("addItemFieldCopied", "área de transferência")],
}

# Russian inflects: each term as it stands in its key's text.
GLOSSARY["ru"] = [
    ("foreignVaultRestoreMessage", "хранилищ"), ("biometricLockedOut", "мастер-пароль"),
    ("foreignVaultRestoreMessage", "ключом восстановления"), ("foreignVaultRestoreMessage", "резервная копия"),
    ("foreignVaultRestoreConfirm", "восстановить"), ("launchAtStartupFailed", "параметр"), ("themeTitle", "Тема"),
    ("language", "Язык"), ("startInTrayTitle", "области уведомлений"), ("localBridgeTitle", "расширения браузера"),
    ("biometricUnlock", "Биометрическая разблокировка"), ("helpSectionTitle", "Справка"),
    ("deskSelectItem", "элемент"), ("deskBulkAddTag", "метку"), ("deskMoveToTrash", "корзину"),
    ("deskCmdCopyPassword", "пароль"), ("deskCmdCopyUsername", "имя пользователя"), ("deskOpenWebsite", "сайт"),
    ("deskSyncOff", "Синхронизация"), ("deskBreachedTitle", "Утекшие"), ("deskCommandPalette", "Палитра команд"),
    ("addItemCustomFields", "Дополнительные"), ("templatesTitle", "Шаблоны"),
    ("fieldFmtTypeCardNumber", "Номер карты"), ("itemIconChange", "значок"), ("addItemFieldCopied", "буфер обмена"),
    ("lockOnMinimizeTitle", "Блокировать при сворачивании"), ("keepOnScreenLabel", "Держать на экране"),
    ("trayLockVault", "Заблокировать хранилище")]

_SCRIPT_ELLIPSIS = _CJK_AND_RU_ELLIPSIS
_GOOGLE_ERRORS = {"settingsCloudErrorDeveloperError10", "settingsCloudErrorInsufficientScope"}
LANGUAGE_RULES["ar"] = {"quotes": ("«", "»"), "quote_keys": _QUOTING_KEYS, "ascii_quote_keys": _GOOGLE_ERRORS,
                        "space_before": False, "plain_spaces_only": True, "ellipsis": _SCRIPT_ELLIPSIS,
                        "no_exclamation": True}
LANGUAGE_RULES["ur"] = {"quotes": ("“", "”"), "quote_keys": _QUOTING_KEYS,
                        "ascii_quote_keys": _GOOGLE_ERRORS | {"helpTopicBreachShieldBody"}, "space_before": False,
                        "plain_spaces_only": True, "ellipsis": _SCRIPT_ELLIPSIS, "no_exclamation": True}
LANGUAGE_RULES["hi"] = dict(LANGUAGE_RULES["ur"])
LANGUAGE_RULES["bn"] = dict(LANGUAGE_RULES["ur"])

GLOSSARY["ja"] = [
    ("foreignVaultRestoreMessage", "保管庫"), ("biometricLockedOut", "マスターパスワード"),
    ("foreignVaultRestoreMessage", "リカバリキー"), ("foreignVaultRestoreMessage", "クラウドバックアップ"),
    ("foreignVaultRestoreConfirm", "復元"), ("themeTitle", "テーマ"), ("language", "言語"),
    ("startInTrayTitle", "通知領域"), ("localBridgeTitle", "ブラウザ拡張機能"), ("helpSectionTitle", "ヘルプ"),
    ("deskBulkAddTag", "タグ"), ("deskMoveToTrash", "ゴミ箱に移動"), ("deskCmdCopyPassword", "パスワード"),
    ("deskCmdCopyUsername", "ユーザー名"), ("deskOpenWebsite", "ウェブサイト"), ("deskSyncOff", "同期"),
    ("deskBreachedTitle", "漏えい"), ("deskCommandPalette", "コマンドパレット"), ("addItemCustomFields", "カスタムフィールド"),
    ("templatesTitle", "テンプレート"), ("lockOnMinimizeTitle", "最小化時にロック"), ("keepOnScreenLabel", "画面に表示し続ける"),
    ("trayLockVault", "保管庫をロック"), ("deskQuickAccess", "クイックアクセス"), ("quickAccessShortcutChange", "ショートカット"),
    ("trashDeleteForever", "完全に削除"), ("autoLockTitle", "自動ロック")]

GLOSSARY["zh"] = [
    ("foreignVaultRestoreMessage", "保险库"), ("biometricLockedOut", "主密码"),
    ("foreignVaultRestoreMessage", "恢复密钥"), ("foreignVaultRestoreMessage", "云备份"),
    ("foreignVaultRestoreConfirm", "恢复"), ("themeTitle", "主题"), ("language", "语言"),
    ("startInTrayTitle", "通知区域"), ("localBridgeTitle", "浏览器扩展"), ("biometricUnlock", "生物识别解锁"),
    ("helpSectionTitle", "帮助"), ("deskBulkAddTag", "标签"), ("deskMoveToTrash", "回收站"),
    ("deskCmdCopyPassword", "密码"), ("deskCmdCopyUsername", "用户名"), ("deskOpenWebsite", "网站"),
    ("deskSyncOff", "同步"), ("deskBreachedTitle", "泄露"), ("deskCommandPalette", "命令面板"),
    ("addItemCustomFields", "自定义字段"), ("templatesTitle", "模板"), ("addItemFieldCopied", "剪贴板"),
    ("lockOnMinimizeTitle", "最小化时锁定"), ("keepOnScreenLabel", "保持在屏幕上"), ("trayLockVault", "锁定保险库"),
    ("deskQuickAccess", "快速访问"), ("quickAccessShortcutChange", "快捷键")]

# Turkish joins its case endings to the term: each term as it stands in its key's text.
GLOSSARY["tr"] = [
    ("foreignVaultRestoreMessage", "kasa"), ("biometricLockedOut", "Ana parola"),
    ("foreignVaultRestoreMessage", "kurtarma anahtarı"), ("foreignVaultRestoreMessage", "bulut yedeği"),
    ("foreignVaultRestoreConfirm", "geri yükle"), ("launchAtStartupFailed", "ayar"), ("themeTitle", "Tema"),
    ("language", "Dil"), ("startInTrayTitle", "Bildirim alanı"), ("localBridgeTitle", "Tarayıcı Eklentisi"),
    ("biometricUnlock", "Biyometrik Kilit Açma"), ("helpSectionTitle", "Yardım"), ("deskSelectItem", "öğe"),
    ("deskBulkAddTag", "Etiket"), ("deskMoveToTrash", "Çöp kutusuna taşı"), ("deskCmdCopyPassword", "Parola"),
    ("deskCmdCopyUsername", "Kullanıcı adı"), ("deskOpenWebsite", "Web sitesi"), ("deskSyncOff", "Senkron"),
    ("deskBreachedTitle", "Veri ihlal"), ("deskCommandPalette", "Komut paleti"), ("addItemCustomFields", "Özel Alanlar"),
    ("templatesTitle", "Şablonlar"), ("lockOnMinimizeTitle", "Küçültünce kilitle"), ("keepOnScreenLabel", "Ekranda Tut"),
    ("trayLockVault", "Kasayı kilitle"), ("deskQuickAccess", "Hızlı Erişim"), ("quickAccessShortcutChange", "Kısayol"),
    ("trashDeleteForever", "Kalıcı olarak sil"), ("autoLockTitle", "Otomatik kilit"), ("addItemFieldCopied", "pano"),
    ("itemIconChange", "Simge")]

PLACEHOLDER = re.compile(r"\{([A-Za-z][A-Za-z0-9]*)\}")


def texts_of(entry):
    """(form name, text) pairs of one entry: one pair for a fixed text or message, one per plural form or case."""
    if isinstance(entry, str):
        return [("", entry)]
    if "forms" in entry:
        return list(entry["forms"].items())
    if "cases" in entry:
        return list(entry["cases"].items())
    return [("", entry.get("text", ""))]


def params_of(entry):
    return list(entry.get("params", {})) if isinstance(entry, dict) else []


def without_placeholders(text):
    # A value stands where its placeholder is: "{line}: text" keeps its colon right after a word.
    return PLACEHOLDER.sub("0", text)


class Report:
    def __init__(self):
        self.problems = []

    def add(self, lang, key, form, what):
        where = '%s.json: key "%s"' % (lang, key) + (' form "%s"' % form if form else "")
        self.problems.append("%s: %s" % (where, what))


def check_placeholders(rep, lang, key, en, tr):
    params = params_of(en)
    if not params:
        return
    count = en.get("count") if isinstance(en, dict) else None
    choice = en.get("choice") if isinstance(en, dict) else None
    for form, text in texts_of(tr):
        names = PLACEHOLDER.findall(text)
        for p in params:
            if p == choice:
                continue
            exact_form = form in ("zero", "one", "two")
            if p not in names and not (p == count and exact_form):
                rep.add(lang, key, form, "leaves out {%s}" % p)
    most = {p: max(PLACEHOLDER.findall(t).count(p) for _, t in texts_of(en)) for p in params}
    for form, text in texts_of(tr):
        names = PLACEHOLDER.findall(text)
        for p in set(names):
            if names.count(p) > max(1, most.get(p, 0)) and NAMED_TWICE.get(key) != p:
                rep.add(lang, key, form, "names {%s} more than once" % p)
    if key in NAMED_TWICE:
        p = NAMED_TWICE[key]
        for form, text in texts_of(tr):
            if PLACEHOLDER.findall(text).count(p) != 2:
                rep.add(lang, key, form, "must name {%s} twice" % p)


def check_plural(rep, lang, key, en, tr):
    if not isinstance(en, dict) or en.get("kind") != "plural":
        return
    forms = tr.get("forms", {})
    table = PLURAL_FORM_TABLE.get(key, {}).get(lang)
    allowed = table if table is not None else PLURAL_CATEGORIES.get(lang, {"zero", "one", "two", "other"})
    for f in forms:
        if f not in allowed:
            rep.add(lang, key, f, "is a plural form this language never writes for this message")
    if table is not None:
        for f in sorted(table - set(forms)):
            rep.add(lang, key, f, "is missing: this message writes it in this language")
    if "other" not in forms:
        rep.add(lang, key, "", "misses the other form")
    if lang == "ru" and ("few" in forms) != ("many" in forms):
        rep.add(lang, key, "", "writes one of few and many without the other")
    if lang == "bn" and key in BENGALI_FIXED_ONE and "one" in forms:
        if not forms["one"].startswith(BENGALI_FIXED_ONE[key]) or "{%s}" % en["count"] in forms["one"]:
            rep.add(lang, key, "one", "must write the Bengali %s for one item" % BENGALI_FIXED_ONE[key])
    elif lang in ONE_FORM_WRITES_ONE and "one" in forms and "{%s}" % en["count"] not in forms["one"]:
        # A one form without the count writes the digit 1 where the count goes.
        if not re.search(r"(?<!\d)1(?!\d)", forms["one"]):
            rep.add(lang, key, "one", "must write the digit 1 or show {%s}" % en["count"])
    elif key in COUNT_IN_ONE_FORM and lang in ONE_CATEGORY_WIDER_THAN_ONE and "one" in forms:
        if "{%s}" % en["count"] not in forms["one"]:
            rep.add(lang, key, "one", "must show {%s}: this form also serves other counts than 1" % en["count"])


def check_digits(rep, lang, key, tr):
    own = BENGALI_DIGITS if lang == "bn" and key in BENGALI_DIGIT_KEYS else ""
    for form, text in texts_of(tr):
        for ch in text:
            if unicodedata.category(ch) == "Nd" and ch not in "0123456789" and ch not in own:
                rep.add(lang, key, form, "holds the digit %r: numbers are written in ASCII digits" % ch)
                break


def check_direction_marks(rep, lang, key, tr):
    """ar, ur: a left-to-right mark at each listed extension and nowhere else; no other direction mark anywhere."""
    for form, text in texts_of(tr):
        for mark in "\u200f\u061c\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069":
            if mark in text:
                rep.add(lang, key, form, "holds the direction mark U+%04X" % ord(mark))
                break
        if lang not in RTL_LANGS:
            if LRM in text:
                rep.add(lang, key, form, "holds a left-to-right mark; only right-to-left texts do")
            continue
        ext = LRM_BEFORE.get(key) or LRM_AROUND.get(key)
        if ext is None:
            if LRM in text:
                rep.add(lang, key, form, "holds a left-to-right mark away from a listed file extension")
            continue
        wanted = LRM + ext + (LRM if key in LRM_AROUND else "")
        bare = text.replace(wanted, "")
        if wanted not in text or ext in bare or LRM in bare:
            rep.add(lang, key, form, "must write %s as %s and hold no other left-to-right mark"
                    % (ext, "U+200E %s U+200E" % ext if key in LRM_AROUND else "U+200E %s" % ext))


def check_script_punctuation(rep, lang, key, en, tr):
    """ar, ur: the script's comma, question mark and semicolon; ur, hi, bn: their own sentence stop."""
    if lang not in SCRIPT_LETTERS:
        return
    en_text = dict(texts_of(en))
    letters = SCRIPT_LETTERS[lang]
    for form, raw in texts_of(tr):
        text = without_placeholders(raw).replace(" ? ", " ")
        if lang in RTL_LANGS:
            for latin, own in ARABIC_SCRIPT_MARKS.items():
                # A comma between digits belongs to a number, not to the sentence.
                found = re.search(r"(?<!\d),|,(?!\d)" if latin == "," else re.escape(latin), text)
                if found:
                    rep.add(lang, key, form, "writes the Latin %r; this language writes %s" % (latin, own))
        stop = SENTENCE_STOP.get(lang)
        if stop is None:
            continue
        for m in re.finditer(r"([%s]+)\.(?!\.)" % letters, text):
            if text[m.end() - 2:m.end() + 1] == "...":
                continue
            word = re.findall(r"[%s]+$" % letters, text[:m.end() - 1])
            if word and word[0] in KEPT_ABBREVIATIONS.get(lang, set()):
                continue
            rep.add(lang, key, form, "ends a sentence with a full stop; this language writes %s" % stop)
            break
        source = en_text.get(form, en_text.get("other", next(iter(en_text.values()))))
        if source.endswith(".") and not source.endswith("...") and not text.rstrip().endswith(stop):
            rep.add(lang, key, form, "must end with %s where the English text ends with a full stop" % stop)


def check_names(rep, lang, key, en, tr):
    en_forms = dict(texts_of(en))
    for form, text in texts_of(tr):
        source = en_forms.get(form, en_forms.get("other", next(iter(en_forms.values()))))
        flat = text.replace("-", " ")
        if PRODUCT in source and PRODUCT not in text and (lang, key) not in PRODUCT_WORD_LEFT_OUT:
            rep.add(lang, key, form, "must keep the product word %s" % PRODUCT)
        for m in re.finditer(r"[Kk][Ee][Ss][Tt][Rr][Aa][Vv][Ii][Nn]", text):
            if m.group(0) != PRODUCT:
                rep.add(lang, key, form, "writes the product word as %r" % m.group(0))
        if lang in SCRIPT_LETTERS:
            # The product word takes no article, prefix or suffix; Bengali joins its case endings with a hyphen.
            def letter(ch):
                return bool(ch) and unicodedata.category(ch)[0] in "LM" and re.match(r"[%s]" % SCRIPT_LETTERS[lang], ch)
            for m in re.finditer(PRODUCT, text):
                before, after = text[m.start() - 1:m.start()], text[m.end():m.end() + 1]
                hyphenated = lang != "bn" and after == "-" and letter(text[m.end() + 1:m.end() + 2])
                if letter(before) or letter(after) or hyphenated:
                    rep.add(lang, key, form, "joins an article or suffix to the product word")
                    break
        if lang == "ja":
            flat = flat.replace("Google ドライブ", "Google Drive")
        if (lang, key) in BRAND_IN_OWN_LETTERS:
            continue
        for brand in BRANDS:
            pattern = r"(?<![A-Za-z])%s(?![A-Za-z])" % re.escape(brand)
            if re.search(pattern, source) and not re.search(pattern, flat) and not re.search(pattern, text):
                rep.add(lang, key, form, "must keep the name %s in Latin letters" % brand)
                break


def check_punctuation(rep, lang, key, en, tr):
    # A "?" between spaces is the help button's sign, not the end of a question.
    rules = LANGUAGE_RULES.get(lang)
    if rules is None:
        return
    for form, raw in texts_of(tr):
        text = without_placeholders(raw)
        if rules.get("no_exclamation") and ("!" in text or "¡" in text):
            rep.add(lang, key, form, "holds an exclamation mark")
        if "\u202f" in text:
            rep.add(lang, key, form, "holds a narrow no-break space")
        nbsp_keys = rules.get("nbsp_keys", set())
        if "\u00a0" in text and key not in nbsp_keys:
            rep.add(lang, key, form, "holds a no-break space")
        if key in nbsp_keys and "\u00a0:" not in text:
            rep.add(lang, key, form, "needs a no-break space before its colon")
        if rules.get("plain_spaces_only") and any(unicodedata.category(c) in ("Zs", "Cf") and c != " "
                                                  and not (c == LRM and lang in RTL_LANGS) for c in text):
            rep.add(lang, key, form, "holds a space that is not a plain space")
        # Spacing before : ; ? (a colon inside a word or number, such as "ex:" or "12:30", is left alone).
        if rules.get("space_before"):
            if key not in rules.get("no_space_colon_keys", set()):
                # "ex:" keeps its colon at the word.
                for m in re.finditer(r"(?<=\S)[?;]|(?<=\S):(?=\s|$)", text):
                    if not text[:m.start()].endswith("ex"):
                        rep.add(lang, key, form, "needs a space before %r" % m.group(0))
                        break
            if re.search(r"«(?! )|(?<! )»", text):
                rep.add(lang, key, form, "needs a space inside its guillemets")
        else:
            if re.search(r"\s[:;?](\s|$)", text.replace(" ? ", " ")):
                rep.add(lang, key, form, "has a space before a colon, semicolon or question mark")
        # Quotation marks.
        opening, closing = rules["quotes"]
        other_quotes = rules.get("other_quote_keys", {})
        marks = "„“”«»「」\""
        used = {c for c in text if c in marks}
        if key in rules.get("ascii_quote_keys", set()):
            own_marks_too = key in rules["quote_keys"] or rules.get("full_width")
            allowed = {'"', opening, closing} if own_marks_too else {'"'}
        elif key in other_quotes:
            allowed = set(other_quotes[key])
        elif key in rules["quote_keys"]:
            allowed = {opening, closing}
        else:
            allowed = {opening, closing}
        if used - allowed:
            rep.add(lang, key, form, "uses the quotation marks %s; this language writes %s…%s"
                    % ("".join(sorted(used - allowed)), opening, closing))
        if key in rules["quote_keys"] and key not in rules.get("ascii_quote_keys", set()):
            want_open, want_close = other_quotes.get(key, (opening, closing))
            if want_open not in text:
                rep.add(lang, key, form, "must quote its names with %s…%s" % (want_open, want_close))
        if opening != closing and text.count(opening) != text.count(closing):
            rep.add(lang, key, form, "has unpaired quotation marks")
        if rules.get("inverted_question") and text.replace(" ? ", " ").count("?") != text.count("¿"):
            rep.add(lang, key, form, "every question opens with ¿")
        # Ellipses.
        style = rules["ellipsis"].get(key)
        if style:
            ok = {"dots": "..." in text and "…" not in text,
                  "char": "…" in text and "..." not in text,
                  "attached": re.search(r"\S…", text) is not None and "..." not in text,
                  "spaced": " …" in text and "..." not in text}[style]
            if not ok:
                rep.add(lang, key, form, "writes its ellipsis in the wrong form (%s)" % style)
        elif "…" in text and "..." in text:
            rep.add(lang, key, form, "mixes two ellipsis forms")


CJK = "\u3040-\u30ff\u3400-\u9fff\uf900-\ufaff"
FULL_WIDTH_MARKS = "。、，：；？！（）「」“”"
# Japanese labels that join a Latin word to its kana without the space.
JAPANESE_COMPACT_PRODUCT_KEYS = {"onboardingFillWithKestravin"}


def check_full_width(rep, lang, key, tr):
    """Japanese and Chinese: full-width sentence marks, their own colon, no space beside a full-width mark."""
    if not LANGUAGE_RULES.get(lang, {}).get("full_width"):
        return
    for form, raw in texts_of(tr):
        text = without_placeholders(raw)
        if "\u3000" in text:
            rep.add(lang, key, form, "holds an ideographic space")
        if re.search(r"[%s][,.!?;]" % CJK, text.replace("...", "")):
            rep.add(lang, key, form, "ends a phrase with a half-width mark; this language writes 。、？ and ，")
        if re.search(r" [%s]|[%s] " % (FULL_WIDTH_MARKS, FULL_WIDTH_MARKS), text):
            rep.add(lang, key, form, "has a space beside a full-width mark")
        if "?" in text.replace(" ? ", " "):
            rep.add(lang, key, form, "writes a half-width question mark; this language writes ？")
        # A half-width colon stands only between digits ("12:30"), in a link ("otpauth://") or, in Japanese, as a
        # label's colon with one space after it.
        for m in re.finditer(r":", text):
            after = text[m.end():m.end() + 2]
            between_digits = m.start() > 0 and text[m.start() - 1].isdigit() and after[:1].isdigit()
            if between_digits or after.startswith("//"):
                continue
            if lang == "ja" and (after[:1] == " " or m.end() == len(text)):
                continue
            rep.add(lang, key, form, "writes the colon %s" % ("without its space" if lang == "ja" else
                                                             "half-width; this language writes ："))
            break
        if lang == "zh" and "," in text:
            rep.add(lang, key, form, "writes a half-width comma; Chinese writes ， or 、")
        for m in re.finditer(PRODUCT, text):
            before = text[m.start() - 1:m.start()]
            after = text[m.end():m.end() + 1]
            if lang == "ja" and key in JAPANESE_COMPACT_PRODUCT_KEYS:
                continue
            if re.match(r"[%s]" % CJK, before) or re.match(r"[%s]" % CJK, after):
                rep.add(lang, key, form, "joins the product word to the text without a space")
                break


RUSSIAN_INFORMAL = re.compile(r"(?<![А-Яа-яЁё])([Тт]ы|[Тт]ебя|[Тт]ебе|[Тт]обой|[Тт]вой|[Тт]воя|[Тт]воё|[Тт]вое|[Тт]вои|"
                              r"[Тт]воего|[Тт]воей|[Тт]воих|[Тт]воим|[Тт]воими|[Тт]вою)(?![А-Яа-яЁё])")
RUSSIAN_CAPITAL_YOU = re.compile(r"(?<![.?!:»]\s)(?<!^)(?<![(«—\n])\b(Вы|Вас|Вам|Вами|Ваш|Ваша|Ваше|Ваши|Вашего|Вашей|"
                                 r"Вашему|Вашим|Вашими|Вашу|Ваших)(?![А-Яа-яЁё])")
# Russian is written in sentence case: a capital opens a text, a sentence, a line, a part of a label after " · ",
# a step of a menu path or a quoted name («Загрузки»), and otherwise stands only in a name or an abbreviation
# ("ПК", "ID"). These keys keep the English title case of their labels, and so do two menu steps in sentences.
RUSSIAN_TITLE_CASE_KEYS = {"importVault", "usePassword", "restoreFromCloud", "generatePassword", "resetPassword",
                           "addItemAddField", "createItemWithPassword", "useAnyway", "chooseStrongerPassword",
                           "iHaveSavedItSecurely", "iHaveSavedIt", "forgotMasterPassword", "createVaultButton",
                           "createMyVault", "showMeAgain", "overwriteAndContinue", "backupToCloud"}
RUSSIAN_TITLE_CASE_STEPS = ["Экспорт Хранилища", "Импорт Хранилища"]
# Field labels that name alternatives, each opening with a capital ("Email или Телефон").
RUSSIAN_ALTERNATIVES_KEYS = {"field_email_or_username", "field_email_or_phone", "field_email_or_member_num",
                             "field_id_number"}
# Names in Cyrillic letters that keep their capitals inside a sentence, and the alphabet's ends in sort orders.
RUSSIAN_NAMES = ["Пароли iCloud", "А - Я", "Я - А"]
_RU_CAPITAL_WORD = re.compile(r"(?<![A-Za-zА-Яа-яЁё0-9])[А-ЯЁ][А-Яа-яЁё]*")
_RU_OPENS = re.compile(r"(^[^A-Za-zА-Яа-яЁё0-9]*|[.?!…·>›\n])\s*$")
_RU_OPENS_ALTERNATIVE = re.compile(r"(^[^A-Za-zА-Яа-яЁё0-9]*|[.?!…·>›/\n]|\sили)\s*$")
# A menu step: its words up to the next ">" or "›" (the first step of a path opens it).
_RU_MENU_STEP = re.compile(r"[А-ЯЁ][А-Яа-яЁё -]*?\s[>›]")
_RU_QUOTED = re.compile(r"«[^»]*»")


def check_russian_case(rep, lang, key, tr):
    if lang != "ru" or key in RUSSIAN_TITLE_CASE_KEYS:
        return
    opens = _RU_OPENS_ALTERNATIVE if key in RUSSIAN_ALTERNATIVES_KEYS else _RU_OPENS
    for form, raw in texts_of(tr):
        text = _RU_QUOTED.sub(lambda q: "«" + "x" * (len(q.group(0)) - 2) + "»", without_placeholders(raw))
        for step in RUSSIAN_TITLE_CASE_STEPS + RUSSIAN_NAMES:
            text = text.replace(step, step.lower())
        for m in _RU_CAPITAL_WORD.finditer(text):
            word = m.group(0)
            if opens.search(text[:m.start()]) or _RU_MENU_STEP.match(text, m.start()):
                continue
            if len(word) > 1 and word.isupper():
                continue
            rep.add(lang, key, form, "capitalises %r inside a sentence; Russian is written in sentence case" % word)
            break


TURKISH_INFORMAL = re.compile(r"\b([Ss]en|[Ss]eni|[Ss]ana|[Ss]enin|[Ss]ende|[Ss]enden)\b")
TURKISH_LOWER = "a-zçğıöşü"


def check_line_breaks(rep, lang, key, en, tr):
    en_text = dict(texts_of(en)).get("", "")
    for form, text in texts_of(tr):
        if "\n" not in text and "\r" not in text:
            if key in STEP_KEYS or key in PARAGRAPH_KEYS:
                rep.add(lang, key, form, "must keep its lines")
            continue
        if "\r" in text:
            rep.add(lang, key, form, "holds a carriage return; lines are joined by one line feed")
        if key in PARAGRAPH_KEYS:
            if "\n" in text.replace("\n\n", "") or text.endswith("\n"):
                rep.add(lang, key, form, "separates its paragraphs with one empty line")
            continue
        if key not in STEP_KEYS:
            rep.add(lang, key, form, "holds a line break; only the export steps and the reset warning do")
            continue
        lines = text.split("\n")
        en_lines = en_text.split("\n")
        numbered = [l for l in en_lines if re.match(r"\d+\. ", l)]
        for i, line in enumerate(lines):
            if i < len(numbered):
                # Japanese joins a step's number to a bracketed menu entry without the space.
                number = "%d. " % (i + 1)
                if lang == "ja" and line.startswith("%d.［" % (i + 1)):
                    number = "%d." % (i + 1)
                if not line.startswith(number) or len(line) <= len(number):
                    rep.add(lang, key, form, "line %d must begin with \"%d. \"" % (i + 1, i + 1))
            elif re.match(r"\d+\.[ ［]", line) or i >= len(en_lines):
                rep.add(lang, key, form, "has more numbered lines than the English text")
        if len(lines) != len(en_lines):
            rep.add(lang, key, form, "has %d lines, the English text %d" % (len(lines), len(en_lines)))


FORMAL_DE = re.compile(r"(?<![.?:;„–—>]\s)(?<!^)\b(Sie|Ihnen|Ihr|Ihre|Ihren|Ihrem|Ihres|Ihrer)\b")
INFORMAL_DE = re.compile(r"\b([Dd]u|[Dd]ich|[Dd]ir|[Dd]ein|[Dd]eine|[Dd]einen|[Dd]einem|[Dd]einer|[Dd]eines)\b")


def check_address(rep, lang, key, tr):
    for form, raw in texts_of(tr):
        text = without_placeholders(raw)
        if lang == "de":
            if key in GERMAN_INFORMAL:
                if FORMAL_DE.search(text):
                    rep.add(lang, key, form, "addresses the user with \"Sie\"; this key uses \"du\"")
            elif INFORMAL_DE.search(text):
                rep.add(lang, key, form, "addresses the user with \"du\"; this key uses \"Sie\"")
        elif lang == "es":
            if re.search(r"\b[Uu]sted(es)?\b", text):
                rep.add(lang, key, form, "uses \"usted\"; every text says \"tú\"")
        elif lang == "fr":
            if re.search(r"\b([Tt]u|[Tt]oi|[Tt]on|[Tt]es)\b", text):
                rep.add(lang, key, form, "uses \"tu\"; every text says \"vous\"")
        elif lang == "ru":
            if RUSSIAN_INFORMAL.search(text):
                rep.add(lang, key, form, "says \"ты\"; every text says \"вы\"")
            if RUSSIAN_CAPITAL_YOU.search(text):
                rep.add(lang, key, form, "capitalises \"вы\" inside a sentence")
        elif lang == "zh":
            if "您" in text and "你" in text:
                rep.add(lang, key, form, "addresses the user as both 您 and 你")
        elif lang == "tr":
            if TURKISH_INFORMAL.search(text):
                rep.add(lang, key, form, "says \"sen\"; every text uses the polite plural")
            for name in [PRODUCT] + BRANDS:
                if re.search(r"(?<![A-Za-z])%s[%s]" % (re.escape(name), TURKISH_LOWER), raw):
                    rep.add(lang, key, form, "joins a suffix to %s without an apostrophe" % name)
                    break
        elif lang == "pt":
            if re.search(r"\b([Tt]u|[Tt]e|[Cc]ontigo|[Tt]eu|[Tt]ua|[Tt]eus|[Tt]uas)\b|\b[Oo] senhor\b", text):
                rep.add(lang, key, form, "uses \"tu\" or \"o senhor\"; every text says \"você\"")


def holds_wording(text, wanted, whole):
    """Whether the text is (whole) or holds the wanted wording, each placeholder of the text standing for any value:
    "{count} item" is "1 item", and "Code copied ({seconds} s)" holds "copied (60 s)"."""
    if (text == wanted) if whole else (wanted in text):
        return True
    pieces = PLACEHOLDER.split(text)[::2]
    if len(pieces) == 1:
        return False
    if whole:
        return re.fullmatch(".*?".join(re.escape(p) for p in pieces), wanted, re.S) is not None
    # A rendered stretch begins in one fixed piece and ends in a later one, values between them.
    def tails(p):
        return "(?:%s)" % "|".join(re.escape(p[k:]) for k in range(len(p))) if p else ""

    def heads(p):
        return "(?:%s)" % "|".join(re.escape(p[:k]) for k in range(1, len(p) + 1)) if p else ""
    for i in range(len(pieces)):
        for j in range(i + 1, len(pieces)):
            middle = ".*?".join(re.escape(p) for p in pieces[i + 1:j])
            pattern = tails(pieces[i]) + ".*?" + (middle + ".*?" if j > i + 1 else "") + heads(pieces[j])
            if re.fullmatch(pattern, wanted, re.S):
                return True
    return False


def check_wording(rep, lang, keys, wording):
    """Each wording that the language fixes for a key stands in that key's text exactly."""
    for key, form, wanted, kind in wording.get(lang, []):
        entry = keys.get(key)
        if entry is None:
            continue
        forms = dict(texts_of(entry))
        candidates = ([forms[form]] if form in forms else []) if form else list(forms.values())
        # The left-to-right marks at file extensions have their own rule.
        if lang in RTL_LANGS:
            candidates = [t.replace(LRM, "") for t in candidates]
        if not any(holds_wording(t, wanted, kind == "whole") for t in candidates):
            rep.add(lang, key, form, "must read %r%s" % (wanted, "" if kind == "whole" else " in its text"))


def resolve(keys, lang, key):
    source, exceptions = SAME_AS[key]
    source = exceptions.get(lang, source)
    if source is None:
        return None
    if source.startswith("="):
        return source[1:]
    entry = keys.get(source)
    return entry if isinstance(entry, str) else None


def check_language(rep, lang, template, keys, wording):
    for key, en in template.items():
        tr = keys.get(key)
        if tr is None:
            rep.add(lang, key, "", "is missing")
            continue
        check_placeholders(rep, lang, key, en, tr)
        check_plural(rep, lang, key, en, tr)
        check_digits(rep, lang, key, tr)
        check_names(rep, lang, key, en, tr)
        check_punctuation(rep, lang, key, en, tr)
        check_line_breaks(rep, lang, key, en, tr)
        check_full_width(rep, lang, key, tr)
        check_address(rep, lang, key, tr)
        check_russian_case(rep, lang, key, tr)
        check_direction_marks(rep, lang, key, tr)
        check_script_punctuation(rep, lang, key, en, tr)
    for key in SAME_AS:
        if key not in template:
            continue
        expected = resolve(keys, lang, key)
        if expected is not None and keys.get(key) != expected:
            rep.add(lang, key, "", "must read %r like the key it repeats" % expected)
    check_wording(rep, lang, keys, wording)
    for key, term in GLOSSARY.get(lang, []):
        text = " ".join(t for _, t in texts_of(keys.get(key, "")))
        if term not in text:
            rep.add(lang, key, "", "must use the glossary term %r" % term)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--data-dir", required=True)
    ap.add_argument("--wording", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixed_wording.json"))
    args = ap.parse_args(argv)
    with open(args.wording, encoding="utf-8") as f:
        wording = json.load(f)
    with open(os.path.join(args.data_dir, "en.json"), encoding="utf-8") as f:
        template = json.load(f)["keys"]
    rep = Report()
    checked = []
    for name in sorted(os.listdir(args.data_dir)):
        if not re.fullmatch(r"[a-z]{2}\.json", name) or name == "en.json":
            continue
        with open(os.path.join(args.data_dir, name), encoding="utf-8") as f:
            keys = json.load(f).get("keys", {})
        lang = name[:2]
        checked.append(lang)
        check_language(rep, lang, template, keys, wording)
    for p in rep.problems:
        print("translation rules: " + p, file=sys.stderr)
    print("translation rules: checked %s: %d problems" % (", ".join(checked) or "no language", len(rep.problems)))
    return 1 if rep.problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
