// The rows of the settings category "Updates": the software-update row, whose text and button
// follow the updater's state, and the update channel.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { appVersion } from "../../lib/host";
import { Select } from "../settings/controls";
import { useSettingsStore } from "../settings/settingsStore";
import { useUpdaterStore } from "./updaterStore";
import "./updates.css";

export function UpdatesSection() {
  const { t } = useTranslation("settings");
  const { status, version, checkForUpdates, downloadAndInstall, markBadgeSeen } = useUpdaterStore();
  const channel = useSettingsStore((s) => s.settings.updateChannel) || "stable";
  const updateSettings = useSettingsStore((s) => s.updateSettings);
  const [currentVersion, setCurrentVersion] = useState<string | null>(null);
  const [channelError, setChannelError] = useState<string | null>(null);

  useEffect(() => {
    markBadgeSeen();
    appVersion()
      .then((v) => setCurrentVersion(v || null))
      .catch(() => setCurrentVersion(null));
  }, [markBadgeSeen]);

  let description: string;
  let label: string;
  let primary = false;
  let action = checkForUpdates;
  if (status === "checking") {
    description = t("updates.checking");
    label = t("updates.checkingBtn");
  } else if (status === "downloading") {
    description = t("updates.downloading");
    label = t("updates.downloadingBtn");
  } else if (status === "available" && version) {
    description = t("updates.versionAvailable", { newVersion: version, currentVersion: currentVersion ?? "" });
    label = t("updates.updateNow");
    primary = true;
    action = downloadAndInstall;
  } else if (status === "up-to-date") {
    description = t("updates.upToDate", { version: currentVersion ?? "" });
    label = t("updates.checkForUpdates");
  } else {
    description = currentVersion ? t("updates.currentVersion", { version: currentVersion }) : t("updates.currentVersionUnknown");
    label = t("updates.checkForUpdates");
  }

  const changeChannel = (value: string) => {
    setChannelError(null);
    updateSettings({ updateChannel: value }).catch((error: unknown) =>
      setChannelError(error instanceof Error ? error.message : String(error)),
    );
  };

  return (
    <section className="updates-section" aria-labelledby="updates-heading" data-testid="updates-section">
      <div className="updates-row">
        <div className="updates-row__text">
          <h2 id="updates-heading" className="updates-row__title">
            {t("updates.softwareUpdate")}
          </h2>
          <p className="updates-row__description" data-testid="updates-description">
            {description}
          </p>
        </div>
        <button
          type="button"
          className={`updates-row__button${primary ? " updates-row__button--primary" : ""}`}
          data-testid="updates-button"
          aria-busy={status === "checking" || status === "downloading"}
          onClick={() => void action()}
        >
          {label}
        </button>
      </div>
      <div className="updates-row">
        <div className="updates-row__text">
          <p className="updates-row__title">{t("updates.updateChannel")}</p>
          <p className="updates-row__description">{t("updates.updateChannelDesc")}</p>
          {channelError && (
            <p className="updates-row__error" role="alert">
              {channelError}
            </p>
          )}
        </div>
        <Select
          value={channel === "beta" ? "beta" : "stable"}
          options={[
            { value: "stable", label: t("updates.stable"), description: t("updates.stableDesc") },
            { value: "beta", label: t("updates.beta"), description: t("updates.betaDesc") },
          ]}
          onChange={changeChannel}
          label={t("updates.updateChannel")}
          testId="update-channel"
        />
      </div>
    </section>
  );
}
