// The "MCP Server" category: which coding agents are installed, the schedule server's status with
// its Claude Code installer, setup guides for other clients, its tools and example prompts.
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Check, ChevronDown, ChevronRight, Copy, ExternalLink, FolderOpen, Loader2, RefreshCw } from "lucide-react";
import { agentTrackerApi } from "../../lib/api";
import { mcpApi } from "../../lib/api/mcp";
import { isDesktopShell, errorText } from "../../lib/bridge";
import { clipboard, openUrl } from "../../lib/host";
import { CAPABILITY_LABELS, getAgentDefinition } from "../agents/agentDefinitions";
import {
  MCP_TOOLS,
  guideConfigText,
  integrationGuides,
  mcpServerPath,
  openableFileName,
  type IntegrationGuide,
} from "./integrationGuides";

export interface McpStatus {
  binaryExists: boolean;
  binaryPath: string | null;
  installedInClaude: boolean;
}

export interface AgentVersionInfo {
  agentId: string;
  agentName: string;
  installed: boolean;
  version: string | null;
  binaryPath: string | null;
}

const COPIED_MS = 2000;

/** Writes text to the clipboard through the desktop, falling back to the page's own clipboard. */
async function copyText(text: string): Promise<void> {
  try {
    await clipboard.writeText(text);
  } catch {
    await navigator.clipboard.writeText(text);
  }
}

export function IntegrationsPanel() {
  const { t } = useTranslation("settings");
  const [status, setStatus] = useState<McpStatus | null>(null);
  const [agents, setAgents] = useState<AgentVersionInfo[]>([]);
  const [openGuide, setOpenGuide] = useState<string | null>(null);
  const [copied, setCopied] = useState<string | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const readStatus = useCallback(async () => {
    setStatus((await mcpApi.checkStatus()) as unknown as McpStatus);
  }, []);

  useEffect(() => {
    if (!isDesktopShell()) return;
    const fail = (failure: unknown) => {
      console.error("[integrations] status check failed:", failure);
      setError(errorText(failure));
    };
    readStatus().catch(fail);
    agentTrackerApi
      .detectAgentVersions(false)
      .then((list) => setAgents(list as unknown as AgentVersionInfo[]))
      .catch(fail);
  }, [readStatus]);

  const refreshAgents = async () => {
    if (refreshing) return;
    setRefreshing(true);
    try {
      setAgents((await agentTrackerApi.detectAgentVersions(true)) as unknown as AgentVersionInfo[]);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setRefreshing(false);
    }
  };

  const install = async () => {
    if (installing) return;
    setInstalling(true);
    setError(null);
    try {
      await mcpApi.installToClaude();
      await readStatus();
    } catch (failure) {
      console.error("Failed to install MCP:", failure);
      setError(errorText(failure));
    } finally {
      setInstalling(false);
    }
  };

  const uninstall = async () => {
    if (installing) return;
    setInstalling(true);
    setError(null);
    try {
      await mcpApi.uninstallFromClaude();
      await readStatus();
    } catch (failure) {
      console.error("Failed to uninstall MCP:", failure);
      setError(errorText(failure));
    } finally {
      setInstalling(false);
    }
  };

  const copy = async (guide: IntegrationGuide) => {
    try {
      await copyText(guideConfigText(guide));
      setCopied(guide.name);
      setTimeout(() => setCopied((current) => (current === guide.name ? null : current)), COPIED_MS);
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const openFile = (file: string) => {
    mcpApi.openConfigFile(file).catch((failure: unknown) => {
      console.error("Failed to open config:", failure);
      setError(errorText(failure));
    });
  };

  const openDocs = (url: string) => {
    openUrl(url).catch((failure: unknown) => setError(errorText(failure)));
  };

  const guides = integrationGuides(mcpServerPath(status?.binaryPath));
  const configured = status?.installedInClaude === true;

  return (
    <div className="integrations" data-testid="integrations-panel">
      {error && (
        <div className="settings-notice settings-notice--error" role="alert" data-testid="integrations-error">
          {error}
        </div>
      )}
      <section className="settings-card">
        <div className="settings-card__header">
          <h2 className="settings-card__title">{t("integrations.installedAgents")}</h2>
          <button
            type="button"
            className="settings-icon-button"
            title={t("integrations.refreshAgentDetection")}
            aria-label={t("integrations.refreshAgentDetection")}
            aria-busy={refreshing}
            onClick={() => void refreshAgents()}
          >
            <RefreshCw size={16} className={refreshing ? "settings-spin" : undefined} />
          </button>
        </div>
        {agents.length === 0 ? (
          <p className="settings-muted">{t("integrations.detectingAgents")}</p>
        ) : (
          <ul className="agent-list" data-testid="agent-list">
            {agents.map((agent) => {
              const definition = agent.installed ? getAgentDefinition(agent.agentId) : undefined;
              return (
                <li key={agent.agentId} className="agent-list__item" data-agent={agent.agentId}>
                  <div className="agent-list__main">
                    <span className="agent-list__name">{agent.agentName}</span>
                    {agent.installed ? (
                      <span className="settings-chip settings-chip--ok">{agent.version || t("integrations.installed")}</span>
                    ) : (
                      <span className="settings-chip">{t("integrations.notInstalled")}</span>
                    )}
                    {agent.binaryPath && (
                      <span className="agent-list__path" title={agent.binaryPath}>
                        {agent.binaryPath}
                      </span>
                    )}
                  </div>
                  {definition && (
                    <div className="agent-list__caps">
                      {CAPABILITY_LABELS.filter(([key]) => definition.capabilities[key]).map(([key, label]) => (
                        <span key={key} className="settings-chip settings-chip--small">
                          {label}
                        </span>
                      ))}
                    </div>
                  )}
                </li>
              );
            })}
          </ul>
        )}
      </section>

      <section className="settings-card">
        <h2 className="settings-card__title">{t("integrations.mcpServerTitle")}</h2>
        <p className="settings-muted">{t("integrations.mcpServerDescription")}</p>
        <div className="mcp-status" data-testid="mcp-status">
          <div className="mcp-status__title">{t("integrations.status")}</div>
          <div className="mcp-status__line">
            <span className={`settings-dot${status?.binaryExists ? " settings-dot--ok" : ""}`} />
            {status?.binaryExists ? t("integrations.binaryFound") : t("integrations.binaryNotFound")}
          </div>
          <div className="mcp-status__line">
            <span className={`settings-dot${configured ? " settings-dot--ok" : ""}`} />
            {configured ? t("integrations.claudeCodeConfigured") : t("integrations.claudeCodeNotConfigured")}
          </div>
          {status?.binaryPath && <code className="mcp-status__path">{status.binaryPath}</code>}
          <div>
            {configured ? (
              <button
                type="button"
                className="settings-button"
                data-testid="mcp-install"
                data-state="installed"
                disabled={installing}
                onClick={() => void uninstall()}
              >
                {t("integrations.uninstallFromClaude")}
              </button>
            ) : (
              <button
                type="button"
                className="settings-button settings-button--primary"
                data-testid="mcp-install"
                data-state="not-installed"
                disabled={installing}
                aria-busy={installing}
                onClick={() => void install()}
              >
                {installing && <Loader2 size={16} className="settings-spin" />}
                {installing ? t("integrations.installing") : t("integrations.installToClaude")}
              </button>
            )}
          </div>
        </div>
      </section>

      <section className="settings-card">
        <h2 className="settings-card__title">{t("integrations.setupGuides")}</h2>
        <ul className="guide-list">
          {guides.map((guide) => {
            const isOpen = openGuide === guide.name;
            const fileName = openableFileName(guide);
            return (
              <li key={guide.name} className="guide" data-guide={guide.name}>
                <button
                  type="button"
                  className="guide__header"
                  aria-expanded={isOpen}
                  onClick={() => setOpenGuide(isOpen ? null : guide.name)}
                >
                  {isOpen ? <ChevronDown size={16} /> : <ChevronRight size={16} />}
                  <span className="guide__name">{guide.name}</span>
                  <code className="guide__file">{guide.file ?? t("integrations.guideOtherConfigPath")}</code>
                </button>
                {isOpen && (
                  <div className="guide__body">
                    <ol className="guide__steps">
                      {guide.steps.map((key) => (
                        <li key={key}>{t(key)}</li>
                      ))}
                    </ol>
                    <div className="guide__code">
                      <pre data-testid="guide-config">{guideConfigText(guide)}</pre>
                      <button
                        type="button"
                        className="settings-icon-button guide__copy"
                        title={t("integrations.copyConfiguration")}
                        aria-label={t("integrations.copyConfiguration")}
                        onClick={() => void copy(guide)}
                      >
                        {copied === guide.name ? <Check size={16} /> : <Copy size={16} />}
                      </button>
                    </div>
                    <div className="guide__actions">
                      {fileName && guide.file && (
                        <button type="button" className="settings-button" onClick={() => openFile(guide.file!)}>
                          <FolderOpen size={16} />
                          {t("integrations.open", { filename: fileName })}
                        </button>
                      )}
                      {guide.docsUrl && (
                        <button type="button" className="settings-link" onClick={() => openDocs(guide.docsUrl!)}>
                          <ExternalLink size={16} />
                          {t("integrations.documentation")}
                        </button>
                      )}
                    </div>
                  </div>
                )}
              </li>
            );
          })}
        </ul>
      </section>

      <section className="settings-card">
        <h2 className="settings-card__title">{t("integrations.availableTools")}</h2>
        <p className="settings-muted">{t("integrations.availableToolsDesc")}</p>
        <ul className="tool-list">
          {MCP_TOOLS.map(([name, key]) => (
            <li key={name}>
              <code>{name}</code>
              <span>{t(key)}</span>
            </li>
          ))}
        </ul>
      </section>

      <section className="settings-card">
        <h2 className="settings-card__title">{t("integrations.examplePrompts")}</h2>
        <ul className="prompt-list">
          {[1, 2, 3, 4, 5].map((n) => (
            <li key={n}>"{t(`integrations.examplePrompt${n}`)}"</li>
          ))}
        </ul>
      </section>
    </div>
  );
}
