// The schedule assistant's conversation in the main window: messages, the waiting request, the
// chosen provider (the only thing kept across starts), and the carrying out of a confirmed action
// through the scheduler store and the flow-group commands.
import { create } from "zustand";
import { byokApi, schedulerApi } from "../../lib/api";
import { errorText } from "../../lib/bridge";
import i18n from "../../lib/i18n";
import { toast } from "../../app/toastStore";
import { mapAiError } from "../ai/aiAssistant";
import { useSettingsStore } from "../settings/settingsStore";
import { groupIntoFlow, FLOW_STEP_X, FLOW_STEP_Y } from "./flowModel";
import { useSchedulerStore, type ScheduledCommand } from "./schedulerStore";
import {
  API_PROMPT,
  DEFAULT_MODELS,
  apiMessages,
  chatHistory,
  cliPrompt,
  isProvider,
  languageName,
  messageId,
  readAnswer,
  schedulesPart,
  userText,
  type ChatProvider,
  type ScheduleChatAction,
  type ScheduleChatMessage,
} from "./scheduleChatModel";

export const PROVIDER_KEY = "tessary-schedule-chat-provider";

interface ScheduleChatState {
  messages: ScheduleChatMessage[];
  isOpen: boolean;
  isLoading: boolean;
  provider: ChatProvider;
  error: string | null;
  setProvider: (provider: ChatProvider) => void;
  toggleOpen: () => void;
  setOpen: (open: boolean) => void;
  sendMessage: (text: string) => Promise<void>;
  cancelSend: () => void;
  confirmAction: (messageId: string) => Promise<void>;
  cancelAction: (messageId: string) => void;
  clearChat: () => void;
}

function storedProvider(): ChatProvider {
  try {
    const value = localStorage.getItem(PROVIDER_KEY);
    return isProvider(value) ? value : "api";
  } catch {
    return "api";
  }
}

/** The flow groups for the request; none when they cannot be read. */
async function flowGroups(): Promise<Array<{ id: string; name: string }>> {
  try {
    const list = await schedulerApi.getFlowGroups();
    return list.map((g) => ({ id: String(g.id), name: String(g.name ?? "") }));
  } catch {
    return [];
  }
}

/** The store's text of its last failure, or the fallback. */
function failure(fallback: string): Error {
  return new Error(useSchedulerStore.getState().error || fallback);
}

/** Carries out one confirmed action; throws with the text to show when it fails. */
async function carryOut(action: ScheduleChatAction): Promise<void> {
  const scheduler = () => useSchedulerStore.getState();
  let grouped: ScheduledCommand | null = null;
  switch (action.type) {
    case "create": {
      grouped = await scheduler().createSchedule(action.data);
      if (!grouped) throw failure("Failed to create schedule");
      break;
    }
    case "update": {
      grouped = await scheduler().updateSchedule(action.scheduleId, action.data);
      if (!grouped) throw failure("Failed to update schedule");
      break;
    }
    case "delete":
      if (!(await scheduler().deleteSchedule(action.scheduleId))) throw failure("Failed to delete schedule");
      break;
    case "toggle": {
      const schedule = scheduler().schedules.find((s) => s.id === action.scheduleId);
      if (!schedule) throw new Error("Schedule not found");
      if (schedule.isEnabled !== action.enable && !(await scheduler().toggleSchedule(schedule.id))) throw failure("Failed to toggle schedule");
      break;
    }
    case "runNow":
      if (!(await scheduler().runNow(action.scheduleId))) throw failure("Failed to run schedule");
      break;
    case "renameFlow":
      await schedulerApi.renameFlowGroup(action.flowGroupId, action.newName);
      break;
    case "createChained": {
      const created = await scheduler().createSchedule(action.data);
      if (!created) throw failure("Failed to create schedule");
      // Runs through its chain only; on its own it would also run on its own cron expression.
      const disabled = created.isEnabled ? await scheduler().toggleSchedule(created.id) : created;
      if (!disabled) throw failure("Failed to disable schedule");
      const field = action.chainFrom.on === "success" ? "onSuccessScheduleId" : "onFailureScheduleId";
      const source = await scheduler().updateSchedule(action.chainFrom.scheduleId, { [field]: created.id });
      if (!source) throw failure("Failed to link schedules");
      if (source.flowGroupId && !disabled.flowGroupId) {
        const count = scheduler().schedules.filter((s) => s.flowGroupId === source.flowGroupId).length;
        await scheduler().updateSchedule(created.id, { flowGroupId: source.flowGroupId, flowX: FLOW_STEP_X * count, flowY: FLOW_STEP_Y });
      }
      grouped = source;
      break;
    }
    case "deleteFlow": {
      const members = scheduler().schedules.filter((s) => s.flowGroupId === action.flowGroupId);
      await Promise.all(
        members.map((s) => scheduler().updateSchedule(s.id, { onSuccessScheduleId: "", onFailureScheduleId: "", flowGroupId: "" })),
      );
      await schedulerApi.deleteFlowGroup(action.flowGroupId);
      break;
    }
    default: {
      const unknown: { type: string } = action;
      throw new Error(`Unknown action type: ${unknown.type}`);
    }
  }
  if (grouped)
    await groupIntoFlow(grouped, scheduler().schedules, (error) => toast.error(`Flow group creation failed: ${errorText(error)}`));
  await scheduler().loadSchedules();
}

export const useScheduleChatStore = create<ScheduleChatState>((set, get) => {
  // Each request has a number; an answer counts only while its number is the newest.
  let current = 0;

  const patch = (id: string, change: Partial<ScheduleChatMessage>) =>
    set({ messages: get().messages.map((m) => (m.id === id ? { ...m, ...change } : m)) });

  const reply = (content: string, action: ScheduleChatAction | null = null): ScheduleChatMessage => ({
    id: messageId(Date.now()),
    role: "assistant",
    content,
    timestamp: Date.now(),
    ...(action ? { action, actionStatus: "pending" as const } : {}),
  });

  return {
    messages: [],
    isOpen: false,
    isLoading: false,
    provider: storedProvider(),
    error: null,

    setProvider(provider) {
      set({ provider });
      try {
        localStorage.setItem(PROVIDER_KEY, provider);
      } catch {
        // Kept for this start only.
      }
    },

    toggleOpen: () => set({ isOpen: !get().isOpen }),
    setOpen: (open) => set({ isOpen: open }),

    async sendMessage(text) {
      const request = ++current;
      const sent: ScheduleChatMessage = { id: messageId(Date.now()), role: "user", content: text, timestamp: Date.now() };
      const messages = [
        ...get().messages.map((m) => (m.actionStatus === "pending" ? { ...m, actionStatus: "cancelled" as const } : m)),
        sent,
      ];
      set({ messages, isLoading: true, error: null, isOpen: true });
      const history = chatHistory(messages);
      const typed = userText(text, await flowGroups());
      const part = schedulesPart(useSchedulerStore.getState().schedules);
      const language = languageName(i18n.language || "en");
      const provider = get().provider;
      let answer: string;
      try {
        if (provider === "api") {
          const { aiProvider, aiModel } = useSettingsStore.getState().settings;
          const name = aiProvider || "anthropic";
          answer = await byokApi.chat({
            provider: name,
            model: aiModel || DEFAULT_MODELS[name] || "",
            system: API_PROMPT,
            messages: apiMessages(history, typed, language, part),
            maxTokens: 2048,
            temperature: 0.3,
          });
        } else {
          answer = await schedulerApi.chatCli(provider, cliPrompt(history, typed, language, part));
        }
      } catch (error) {
        if (request !== current) return;
        const shown = provider === "api" ? mapAiError(errorText(error)) : errorText(error);
        set({ isLoading: false, error: shown, messages: [...get().messages, reply(shown)] });
        return;
      }
      if (request !== current) return;
      const read = readAnswer(String(answer ?? ""), provider !== "api");
      set({ isLoading: false, messages: [...get().messages, reply(read.reply, read.action)] });
    },

    cancelSend() {
      current++;
      const messages = get().messages;
      const last = messages[messages.length - 1];
      set({ messages: last?.role === "user" ? messages.slice(0, -1) : messages, isLoading: false, error: null });
    },

    async confirmAction(id) {
      const message = get().messages.find((m) => m.id === id);
      if (!message?.action || message.actionStatus !== "pending") return;
      patch(id, { actionStatus: "confirmed" });
      try {
        await carryOut(message.action);
        patch(id, { actionStatus: "executed" });
      } catch (error) {
        patch(id, { actionStatus: "error", errorMessage: errorText(error) });
      }
    },

    cancelAction(id) {
      const message = get().messages.find((m) => m.id === id);
      if (message?.actionStatus === "pending") patch(id, { actionStatus: "cancelled" });
    },

    clearChat: () => set({ messages: [], error: null }),
  };
});
