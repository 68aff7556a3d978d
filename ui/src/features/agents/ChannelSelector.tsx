// The compact channel choice of a single Claude Code launch: the Tessary channel with its role,
// and the Discord and Telegram plug-ins when installed (else a click copies their install line).
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { channelApi } from "../../lib/api";
import { errorText, isDesktopShell } from "../../lib/bridge";
import { clipboard, openUrl } from "../../lib/host";
import {
  BUN_WEBSITE,
  type ChannelPluginStatus,
  type ChannelRole,
  type ChannelSelection,
  type ChannelStatus,
} from "./channelLaunch";
import "./agents.css";

type Plugin = "discord" | "telegram";

export interface ChannelSelectorProps {
  selection: ChannelSelection;
  onChange: (selection: ChannelSelection) => void;
}

/** Asks the channel's status and plug-ins once; both stay null until (and unless) they answer. */
export function useChannelStatus(): {
  status: ChannelStatus | null;
  plugins: ChannelPluginStatus | null;
  refresh: () => Promise<void>;
} {
  const [status, setStatus] = useState<ChannelStatus | null>(null);
  const [plugins, setPlugins] = useState<ChannelPluginStatus | null>(null);
  const refresh = async () => {
    if (!isDesktopShell()) return;
    await Promise.all([
      channelApi
        .checkPlugins()
        .then((answer) => setPlugins(answer as unknown as ChannelPluginStatus))
        .catch((error: unknown) => console.error("[channel] status check failed:", error)),
      channelApi
        .checkStatus()
        .then((answer) => setStatus(answer as unknown as ChannelStatus))
        .catch((error: unknown) => console.error("[channel] status check failed:", error)),
    ]);
  };
  useEffect(() => {
    void refresh();
  }, []);
  return { status, plugins, refresh };
}

export function ChannelSelector({ selection, onChange }: ChannelSelectorProps) {
  const { t } = useTranslation("common");
  const { status, plugins, refresh } = useChannelStatus();
  const [installing, setInstalling] = useState(false);
  const [installError, setInstallError] = useState<string | null>(null);

  const pluginButton = (plugin: Plugin, label: string) => {
    const installed = plugin === "discord" ? plugins?.discordInstalled : plugins?.telegramInstalled;
    const on = selection[plugin];
    const installLine = `claude plugin install ${plugin}`;
    return (
      <button
        type="button"
        className={`channel-chip${on ? " channel-chip--on" : ""}${installed ? "" : " channel-chip--missing"}`}
        aria-pressed={on}
        title={installed ? undefined : t("channelSelector.notInstalledRun", { id: plugin })}
        data-testid={`channel-${plugin}`}
        onClick={() => {
          if (installed) onChange({ ...selection, [plugin]: !on });
          else
            clipboard
              .writeText(installLine)
              .catch((error: unknown) => console.error("[channel] clipboard write failed:", error));
        }}
      >
        {label}
        {!installed && " ↗"}
      </button>
    );
  };

  const install = async () => {
    setInstalling(true);
    setInstallError(null);
    try {
      await channelApi.install();
      await refresh();
    } catch (error) {
      setInstallError(errorText(error));
    } finally {
      setInstalling(false);
    }
  };

  const setRole = (role: ChannelRole) => onChange({ ...selection, role });

  return (
    <div className="channel-selector" data-testid="channel-selector">
      <div className="channel-selector__row">
        <button
          type="button"
          className={`channel-chip${selection.tessary ? " channel-chip--on" : ""}`}
          aria-pressed={selection.tessary}
          data-testid="channel-tessary"
          onClick={() => onChange({ ...selection, tessary: !selection.tessary })}
        >
          {t("channelSelector.tessary")}
        </button>
        {pluginButton("discord", t("channelSelector.discord"))}
        {pluginButton("telegram", t("channelSelector.telegram"))}
        {selection.tessary && (
          <span className="channel-selector__roles" role="radiogroup" aria-label={t("channelSelector.role")}>
            {(["supervisor", "worker"] as const).map((role) => (
              <button
                key={role}
                type="button"
                role="radio"
                aria-checked={selection.role === role}
                className={`channel-chip channel-chip--role${selection.role === role ? " channel-chip--on" : ""}`}
                onClick={() => setRole(role)}
              >
                {role}
              </button>
            ))}
          </span>
        )}
      </div>
      {selection.tessary && status && (
        <div className="channel-selector__warnings">
          {!status.claudeVersionOk && (
            <p className="channel-warning">
              {t("channelSelector.claudeTooOld", {
                version: status.claudeVersion ? `v${status.claudeVersion}` : "",
              })}
            </p>
          )}
          {!status.bunInstalled && (
            <p className="channel-warning">
              {t("channelSelector.bunMissing")}{" "}
              <button type="button" className="agent-link" onClick={() => void openUrl(BUN_WEBSITE)}>
                {t("channelSelector.install")}
              </button>
            </p>
          )}
          {status.bunInstalled && status.claudeInstalled && status.claudeVersionOk && !status.installedInClaude && (
            <p className="channel-warning">
              {t("channelSelector.mcpMissing")}{" "}
              <button type="button" className="agent-link" disabled={installing} onClick={() => void install()}>
                {t("channelSelector.installNow")}
              </button>
            </p>
          )}
          {installError && (
            <p className="channel-warning channel-warning--error" role="alert">
              {installError}
            </p>
          )}
        </div>
      )}
    </div>
  );
}
