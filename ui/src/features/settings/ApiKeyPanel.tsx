// The user's own model key: provider and model (settings), the key itself (the desktop's keyring
// through the core; it never reaches a setting, a log or a message).
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Check, Eye, EyeOff, Loader2 } from "lucide-react";
import { byokApi } from "../../lib/api";
import { isDesktopShell, errorText } from "../../lib/bridge";
import { Select } from "./controls";
import { useSettingsStore } from "./settingsStore";

export type Provider = "anthropic" | "openai";

export const DEFAULT_MODELS: Record<Provider, string> = {
  anthropic: "claude-haiku-4-5-20251001",
  openai: "gpt-4o-mini",
};

type KeyStatus = Record<Provider, boolean>;

interface Message {
  kind: "success" | "error";
  text: string;
}

export function ApiKeyPanel() {
  const { t } = useTranslation("settings");
  const storedProvider = useSettingsStore((s) => s.settings.aiProvider);
  const storedModel = useSettingsStore((s) => s.settings.aiModel);
  const updateSettings = useSettingsStore((s) => s.updateSettings);
  const provider: Provider = storedProvider === "openai" ? "openai" : "anthropic";

  const [status, setStatus] = useState<KeyStatus>({ anthropic: false, openai: false });
  const [key, setKey] = useState("");
  const [shown, setShown] = useState(false);
  const [saving, setSaving] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [message, setMessage] = useState<Message | null>(null);
  // The model field keeps what was typed; a failed write is shown beside it.
  const [model, setModel] = useState(storedModel);
  const [modelError, setModelError] = useState<string | null>(null);
  const [providerError, setProviderError] = useState<string | null>(null);

  useEffect(() => setModel(storedModel), [storedModel]);

  const readStatus = async () => setStatus(await byokApi.keyStatus());

  useEffect(() => {
    if (!isDesktopShell()) return;
    readStatus().catch((failure: unknown) => {
      console.error("[ApiKeyPanel] Failed to read key status:", failure);
      setMessage({ kind: "error", text: errorText(failure) });
    });
  }, []);

  const changeProvider = (next: string) => {
    setKey("");
    setMessage(null);
    setProviderError(null);
    updateSettings({ aiProvider: next }).catch((failure: unknown) => setProviderError(errorText(failure)));
  };

  const changeModel = (next: string) => {
    setModel(next);
    setModelError(null);
    updateSettings({ aiModel: next }).catch((failure: unknown) => setModelError(errorText(failure)));
  };

  const save = async () => {
    if (saving) return;
    const trimmed = key.trim();
    if (!trimmed) {
      setMessage({ kind: "error", text: t("ai.apiKeyEmpty") });
      return;
    }
    setSaving(true);
    setMessage(null);
    try {
      await byokApi.setKey(provider, trimmed);
      setKey("");
      setShown(false);
      await readStatus().catch(() => undefined);
      setMessage({ kind: "success", text: t("ai.apiKeySaved") });
    } catch (failure) {
      // The core never echoes the key; should a peer's text do so, it is cut out here.
      const cause = errorText(failure).replaceAll(trimmed, "…");
      console.error("[ApiKeyPanel] Failed to save key:", cause);
      setMessage({ kind: "error", text: `${t("ai.apiKeySaveFailed")}: ${cause}` });
    } finally {
      setSaving(false);
    }
  };

  const remove = async () => {
    if (deleting) return;
    setDeleting(true);
    setMessage(null);
    try {
      await byokApi.deleteKey(provider);
      await readStatus().catch(() => undefined);
      setMessage({ kind: "success", text: t("ai.apiKeyDeleted") });
    } catch (failure) {
      console.error("[ApiKeyPanel] Failed to delete key:", failure);
      setMessage({ kind: "error", text: `${t("ai.apiKeyDeleteFailed")}: ${errorText(failure)}` });
    } finally {
      setDeleting(false);
    }
  };

  const providerOptions = [
    { value: "anthropic", label: t("ai.apiKeyProviderAnthropic") },
    { value: "openai", label: t("ai.apiKeyProviderOpenAI") },
  ];

  return (
    <section className="settings-card api-key-panel" data-testid="api-key-panel" aria-labelledby="api-key-title">
      <h2 id="api-key-title" className="settings-card__title">
        {t("ai.apiKeySectionTitle")}
      </h2>
      <p className="settings-muted">{t("ai.apiKeySectionDesc")}</p>

      <div className="api-key-panel__field">
        <span className="api-key-panel__label">{t("ai.apiKeyProvider")}</span>
        <Select value={provider} options={providerOptions} label={t("ai.apiKeyProvider")} testId="api-key-provider" onChange={changeProvider} />
        {providerError && (
          <span className="settings-row__error" role="alert">
            {providerError}
          </span>
        )}
      </div>

      <label className="api-key-panel__field">
        <span className="api-key-panel__label">{t("ai.apiKeyModel")}</span>
        <input
          className="settings-input"
          data-testid="api-key-model"
          value={model}
          placeholder={t("ai.apiKeyModelPlaceholder", { model: DEFAULT_MODELS[provider] })}
          onChange={(event) => changeModel(event.target.value)}
        />
        {modelError && (
          <span className="settings-row__error" role="alert" data-testid="api-key-model-error">
            {modelError}
          </span>
        )}
      </label>

      <label className="api-key-panel__field">
        <span className="api-key-panel__label">{t("ai.apiKeyLabel")}</span>
        <span className="api-key-panel__key">
          <input
            className="settings-input"
            data-testid="api-key-input"
            type={shown ? "text" : "password"}
            value={key}
            autoComplete="off"
            spellCheck={false}
            placeholder={t("ai.apiKeyPlaceholder")}
            onChange={(event) => setKey(event.target.value)}
          />
          <button type="button" className="settings-button" onClick={() => setShown((value) => !value)}>
            {shown ? <EyeOff size={16} /> : <Eye size={16} />}
            {shown ? t("ai.apiKeyHide") : t("ai.apiKeyShow")}
          </button>
        </span>
      </label>

      <div className="api-key-panel__actions">
        <button
          type="button"
          className="settings-button settings-button--primary"
          data-testid="api-key-save"
          disabled={saving || key.trim() === ""}
          aria-busy={saving}
          onClick={() => void save()}
        >
          {saving && <Loader2 size={16} className="settings-spin" />}
          {t("ai.apiKeySave")}
        </button>
        <button
          type="button"
          className="settings-button settings-button--danger"
          data-testid="api-key-delete"
          disabled={deleting || !status[provider]}
          aria-busy={deleting}
          onClick={() => void remove()}
        >
          {t("ai.apiKeyDelete")}
        </button>
      </div>
      {message && (
        <p
          className={`api-key-panel__message api-key-panel__message--${message.kind}`}
          role={message.kind === "error" ? "alert" : "status"}
          data-testid="api-key-message"
        >
          {message.text}
        </p>
      )}

      <ul className="api-key-panel__status" data-testid="api-key-status">
        {(["anthropic", "openai"] as const).map((name) => (
          <li key={name} data-provider={name} data-configured={status[name]}>
            <span>{name === "anthropic" ? t("ai.apiKeyProviderAnthropic") : t("ai.apiKeyProviderOpenAI")}</span>
            {status[name] ? (
              <span className="api-key-panel__configured">
                <Check size={16} />
                {t("ai.apiKeyConfigured")}
              </span>
            ) : (
              <span className="settings-muted">{t("ai.apiKeyNotConfigured")}</span>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}
