// The channel setup dialog: checks what the agent channel needs (Bun, a new enough Claude Code,
// the registered channel server) and offers the installation; once ready it collects a layout of
// one supervisor and one to three workers with their roles. It stays mounted while closed.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Check, FileText, FolderOpen, Loader2, Minus, Plus, X } from "lucide-react";
import { channelApi } from "../../lib/api";
import { errorText, isDesktopShell } from "../../lib/bridge";
import { openFileDialog } from "../../lib/fileDialog";
import { openUrl } from "../../lib/host";
import { Dialog } from "../settings/controls";
import { useSettingsStore } from "../settings/settingsStore";
import {
  BUN_WEBSITE,
  CLAUDE_CODE_DOCS,
  isChannelReady,
  type ChannelLayoutConfig,
  type ChannelPluginStatus,
  type ChannelStatus,
} from "./channelLaunch";
import {
  CHANNEL_ROLE_TEMPLATES,
  applyTemplate,
  deleteUserTemplate,
  isRoleFile,
  makeUserTemplate,
  readUserTemplates,
  roleFileName,
  saveUserTemplate,
  type ChannelRoleTemplate,
} from "./channelTemplates";
import { chooseWorkingDirectory, useEachOpening } from "./dialogOpening";
import "./agents.css";

export interface ChannelSetupDialogProps {
  open: boolean;
  defaultCwd: string;
  onClose: () => void;
  onCreate: (config: ChannelLayoutConfig) => void;
}

function RoleField({ value, onChange, testId }: { value: string; onChange: (value: string) => void; testId: string }) {
  const { t } = useTranslation("terminal");
  const choose = async () => {
    try {
      const path = await openFileDialog({ title: t("channelSetup.selectRoleFile"), filters: [{ name: "Markdown", extensions: ["md"] }] });
      if (path) onChange(path);
    } catch (error) {
      console.error("[channel] file chooser failed:", error);
    }
  };
  if (isRoleFile(value)) {
    return (
      <div className="channel-role channel-role--file" data-testid={testId}>
        <FileText size={14} aria-hidden />
        <span className="channel-role__file" title={value}>
          {roleFileName(value)}
        </span>
        <button type="button" className="settings-button" onClick={() => void choose()}>
          {t("channelSetup.changeFile")}
        </button>
        <button type="button" className="settings-button" onClick={() => onChange("")}>
          {t("channelSetup.switchToInline")}
        </button>
      </div>
    );
  }
  return (
    <div className="channel-role">
      <textarea
        className="launcher__input"
        rows={2}
        value={value}
        placeholder={t("channelSetup.rolePlaceholder")}
        onChange={(event) => onChange(event.target.value)}
        data-testid={testId}
      />
      <button type="button" className="settings-button" onClick={() => void choose()}>
        {t("channelSetup.useMdFile")}
      </button>
    </div>
  );
}

function StatusRow({ ok, label, children }: { ok: boolean; label: string; children: React.ReactNode }) {
  return (
    <li className="channel-check">
      {ok ? <Check size={14} className="channel-check__ok" aria-label="ok" /> : <X size={14} className="channel-check__missing" aria-label="missing" />}
      <span className="channel-check__label">{label}</span>
      <span className="channel-check__detail">{children}</span>
    </li>
  );
}

export function ChannelSetupDialog({ open, defaultCwd, onClose, onCreate }: ChannelSetupDialogProps) {
  const { t } = useTranslation("terminal");
  const templatesText = useSettingsStore((state) => state.settings.channelRoleTemplates);
  const userTemplates = readUserTemplates(templatesText);
  const [status, setStatus] = useState<ChannelStatus | null>(null);
  const [plugins, setPlugins] = useState<ChannelPluginStatus | null>(null);
  const [installing, setInstalling] = useState(false);
  const [installError, setInstallError] = useState<string | null>(null);
  const [cwd, setCwd] = useState("");
  const [workerCount, setWorkerCount] = useState(2);
  const [supervisorRole, setSupervisorRole] = useState("");
  const [workerRoles, setWorkerRoles] = useState<string[]>(["", "", ""]);
  const [autoApprove, setAutoApprove] = useState(false);
  const [discord, setDiscord] = useState(false);
  const [telegram, setTelegram] = useState(false);
  const [template, setTemplate] = useState("");
  const [naming, setNaming] = useState(false);
  const [templateName, setTemplateName] = useState("");
  const [error, setError] = useState<string | null>(null);

  const check = async () => {
    if (!isDesktopShell()) return;
    await Promise.all([
      channelApi
        .checkStatus()
        .then((answer) => setStatus(answer as unknown as ChannelStatus))
        .catch((failure: unknown) => console.error("[channel] status check failed:", failure)),
      channelApi
        .checkPlugins()
        .then((answer) => setPlugins(answer as unknown as ChannelPluginStatus))
        .catch((failure: unknown) => console.error("[channel] status check failed:", failure)),
    ]);
  };

  useEachOpening(open, () => {
    setCwd(defaultCwd);
    setInstallError(null);
    setError(null);
    setStatus(null);
    setPlugins(null);
    void check();
  });

  if (!open) return null;
  const ready = isChannelReady(status);

  const install = async () => {
    setInstalling(true);
    setInstallError(null);
    try {
      await channelApi.install();
      await check();
    } catch (failure) {
      setInstallError(errorText(failure));
    } finally {
      setInstalling(false);
    }
  };

  const setCount = (count: number) => {
    const next = Math.min(3, Math.max(1, count));
    // Roles of removed workers are dropped.
    setWorkerRoles((roles) => roles.map((role, index) => (index < next ? role : "")));
    setWorkerCount(next);
  };

  const findTemplate = (value: string): ChannelRoleTemplate | undefined =>
    value.startsWith("user:") ? userTemplates.find((entry) => entry.id === value.slice(5)) : CHANNEL_ROLE_TEMPLATES.find((entry) => entry.id === value);

  const chooseTemplate = (value: string) => {
    setTemplate(value);
    const chosen = findTemplate(value);
    if (!chosen) {
      setSupervisorRole("");
      setWorkerRoles(["", "", ""]);
      return;
    }
    const applied = applyTemplate(chosen);
    setSupervisorRole(applied.supervisor);
    setWorkerRoles(applied.workers);
    setWorkerCount(applied.workerCount);
  };

  const saveTemplate = async () => {
    if (!templateName.trim()) return;
    const made = makeUserTemplate(templateName, supervisorRole, workerRoles, workerCount);
    try {
      await saveUserTemplate(made);
      setTemplate(`user:${made.id}`);
      setNaming(false);
      setTemplateName("");
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const browse = async () => {
    try {
      const chosen = await chooseWorkingDirectory(t("channelSetup.selectWorkingDirectory"), cwd);
      if (chosen) setCwd(chosen);
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const create = () => {
    onCreate({
      cwd,
      workerCount,
      autoApprove,
      enableDiscord: discord,
      enableTelegram: telegram,
      supervisorRole,
      workerRoles: workerRoles.slice(0, workerCount),
    });
  };

  const anyRole = supervisorRole !== "" || workerRoles.slice(0, workerCount).some((role) => role !== "");
  const tooOld = Boolean(status?.claudeInstalled && !status.claudeVersionOk);

  return (
    <Dialog title={ready ? t("channelSetup.titleReady") : t("channelSetup.titleSetup")} onClose={onClose} className="launcher channel-setup" testId="channel-setup">
      <button type="button" className="icon-button launcher__close" aria-label={t("launcher.close")} title={t("launcher.close")} onClick={onClose}>
        <X size={16} aria-hidden />
      </button>
      {!status ? (
        <p className="launcher__hint" data-testid="channel-checking">
          {t("channelSetup.checking")}
        </p>
      ) : !ready ? (
        <>
          <p className="launcher__hint">{t("channelSetup.description")}</p>
          <h3 className="channel-setup__heading">{t("channelSetup.requires")}</h3>
          <ul className="channel-checks" data-testid="channel-checks">
            <StatusRow ok={status.bunInstalled} label={t("channelSetup.bun")}>
              {status.bunInstalled ? (
                `v${status.bunVersion ?? ""}`
              ) : (
                <button type="button" className="agent-link" onClick={() => void openUrl(BUN_WEBSITE)}>
                  {t("channelSetup.installBun")}
                </button>
              )}
            </StatusRow>
            <StatusRow ok={status.claudeInstalled && status.claudeVersionOk} label={t("channelSetup.claude")}>
              {!status.claudeInstalled ? (
                <button type="button" className="agent-link" onClick={() => void openUrl(CLAUDE_CODE_DOCS)}>
                  {t("channelSetup.installClaude")}
                </button>
              ) : tooOld ? (
                t("channelSetup.claudeTooOld", { version: status.claudeVersion ?? "" })
              ) : (
                `v${status.claudeVersion ?? ""}`
              )}
            </StatusRow>
            <StatusRow ok={status.installedInClaude} label={t("channelSetup.server")}>
              {status.installedInClaude ? t("channelSetup.installed") : t("channelSetup.notSetup")}
            </StatusRow>
          </ul>
          {status.bunInstalled && status.claudeInstalled && status.claudeVersionOk && !status.installedInClaude && (
            <button type="button" className="settings-button settings-button--primary" disabled={installing} onClick={() => void install()} data-testid="channel-install">
              {installing && <Loader2 size={14} className="spin" aria-hidden />}
              {installing ? t("channelSetup.installing") : t("channelSetup.install")}
            </button>
          )}
          {installError && (
            <p className="channel-setup__error" role="alert">
              {installError}
            </p>
          )}
        </>
      ) : (
        <>
          <p className="launcher__hint">{t("channelSetup.readyNote")}</p>
          <section className="launcher__section">
            <h3>{t("channelSetup.workingDirectory")}</h3>
            <div className="launcher__row">
              <input className="launcher__input" value={cwd} placeholder="~/projects/my-app" onChange={(event) => setCwd(event.target.value)} data-testid="channel-cwd" />
              <button type="button" className="settings-button" onClick={() => void browse()}>
                <FolderOpen size={14} aria-hidden />
                {t("launcher.browse")}
              </button>
            </div>
          </section>
          <section className="launcher__section">
            <h3>{t("channelSetup.workers")}</h3>
            <div className="launcher__row">
              <button type="button" className="icon-button" aria-label="-" disabled={workerCount <= 1} onClick={() => setCount(workerCount - 1)} data-testid="channel-fewer">
                <Minus size={14} aria-hidden />
              </button>
              <span data-testid="channel-count">{t("channelSetup.workerCount", { count: workerCount })}</span>
              <button type="button" className="icon-button" aria-label="+" disabled={workerCount >= 3} onClick={() => setCount(workerCount + 1)} data-testid="channel-more">
                <Plus size={14} aria-hidden />
              </button>
            </div>
          </section>
          <section className="launcher__section">
            <h3>{t("channelSetup.roleTemplate")}</h3>
            <div className="launcher__row">
              <select className="launcher__input" value={template} onChange={(event) => chooseTemplate(event.target.value)} data-testid="channel-template">
                <option value="">{t("channelSetup.noTemplate")}</option>
                {CHANNEL_ROLE_TEMPLATES.map((entry) => (
                  <option key={entry.id} value={entry.id}>
                    {t(`channelSetup.templates.${entry.name}`)}
                  </option>
                ))}
                {userTemplates.map((entry) => (
                  <option key={entry.id} value={`user:${entry.id}`}>
                    {entry.name}
                  </option>
                ))}
              </select>
              {anyRole && !naming && (
                <button type="button" className="settings-button" onClick={() => setNaming(true)}>
                  {t("channelSetup.saveAsTemplate")}
                </button>
              )}
              {template.startsWith("user:") && (
                <button
                  type="button"
                  className="settings-button"
                  onClick={() => {
                    deleteUserTemplate(template.slice(5)).catch((failure: unknown) => setError(errorText(failure)));
                    setTemplate("");
                  }}
                >
                  {t("channelSetup.deleteTemplate")}
                </button>
              )}
            </div>
            {naming && (
              <div className="launcher__row">
                <input
                  className="launcher__input"
                  autoFocus
                  value={templateName}
                  placeholder={t("channelSetup.templateNamePlaceholder")}
                  onChange={(event) => setTemplateName(event.target.value)}
                  onKeyDown={(event) => {
                    if (event.key === "Enter") void saveTemplate();
                    if (event.key === "Escape") {
                      event.stopPropagation();
                      setNaming(false);
                    }
                  }}
                  data-testid="channel-template-name"
                />
                <button type="button" className="settings-button" disabled={!templateName.trim()} onClick={() => void saveTemplate()}>
                  {t("channelSetup.save")}
                </button>
              </div>
            )}
          </section>
          <section className="launcher__section">
            <h3>{t("channelSetup.supervisorRole")}</h3>
            <RoleField value={supervisorRole} onChange={setSupervisorRole} testId="channel-role-supervisor" />
          </section>
          <section className="launcher__section">
            <h3>{t("channelSetup.workerRoles")}</h3>
            {Array.from({ length: workerCount }, (_, index) => (
              <div key={index} className="channel-worker">
                <span className="channel-worker__name">{t("channelSetup.workerName", { num: index + 1 })}</span>
                <RoleField
                  value={workerRoles[index] ?? ""}
                  onChange={(value) => setWorkerRoles((roles) => roles.map((role, position) => (position === index ? value : role)))}
                  testId={`channel-role-worker-${index + 1}`}
                />
              </div>
            ))}
          </section>
          <section className="launcher__section">
            <h3>{t("channelSetup.preview")}</h3>
            <div className="channel-preview" data-testid="channel-preview">
              <div className="channel-preview__box channel-preview__box--supervisor">supervisor</div>
              <div className="channel-preview__column">
                {Array.from({ length: workerCount }, (_, index) => (
                  <div key={index} className="channel-preview__box">
                    {t("channelSetup.workerName", { num: index + 1 })}
                  </div>
                ))}
              </div>
            </div>
          </section>
          <label className="launcher__save">
            <input type="checkbox" checked={autoApprove} onChange={(event) => setAutoApprove(event.target.checked)} data-testid="channel-auto-approve" />
            {t("channelSetup.autoApprove")}
          </label>
          <section className="launcher__section channel-setup__external">
            <h3>{t("channelSetup.externalChannels")}</h3>
            <label className="launcher__save">
              <input type="checkbox" checked={discord} disabled={!plugins?.discordInstalled} onChange={(event) => setDiscord(event.target.checked)} />
              Discord
              {!plugins?.discordInstalled && <span className="launcher__hint">{t("channelSetup.notInstalled")}</span>}
            </label>
            <label className="launcher__save">
              <input type="checkbox" checked={telegram} disabled={!plugins?.telegramInstalled} onChange={(event) => setTelegram(event.target.checked)} />
              Telegram
              {!plugins?.telegramInstalled && <span className="launcher__hint">{t("channelSetup.notInstalled")}</span>}
            </label>
          </section>
        </>
      )}
      {error && (
        <p className="channel-setup__error" role="alert">
          {error}
        </p>
      )}
      <div className="launcher__footer">
        <span className="launcher__spacer" />
        {!ready && (
          <button type="button" className="settings-button" onClick={() => void check()} data-testid="channel-refresh">
            {t("channelSetup.refresh")}
          </button>
        )}
        <button type="button" className="settings-button" onClick={onClose}>
          {t("launcher.cancel")}
        </button>
        {ready && (
          <button type="button" className="settings-button settings-button--primary" onClick={create} data-testid="channel-create">
            {t("channelSetup.create")}
          </button>
        )}
      </div>
    </Dialog>
  );
}
