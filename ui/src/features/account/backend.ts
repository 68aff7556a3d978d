// The hosted backend: sign-in (PKCE), the "users" table and the "avatars" bucket. Every answer
// carries an `error` instead of throwing. The client keeps its session and sign-in verifier in
// the main window's secret store (the Secret Service through the host), never in local storage.
import type { Session, SupabaseClient } from "@supabase/supabase-js";
import { authStorage, loadServicesConfig, NO_SERVICES, type ServicesConfig } from "../../lib/host";
import { avatarObjectPath, checkAvatarFile } from "./avatar";

export type OAuthProvider = "google" | "github";

export interface UserProfile {
  id: string;
  email: string | null;
  displayName: string | null;
  avatarUrl: string | null;
  createdAt: string | null;
  updatedAt: string | null;
}

export const NOT_CONFIGURED = "Supabase is not configured";
const AVATAR_BUCKET = "avatars";

let services: ServicesConfig = NO_SERVICES;
let client: SupabaseClient | null = null;

/** Reads the service addresses from the host; the module answers "not configured" until then. */
export async function loadBackendConfig(): Promise<ServicesConfig> {
  services = await loadServicesConfig();
  return services;
}

/** Replaces the configuration (tests) and forgets the client. */
export function setBackendConfig(config: ServicesConfig): void {
  services = config;
  client = null;
}

export function backendConfig(): ServicesConfig {
  return services;
}

export function isSupabaseConfigured(): boolean {
  return services.backendAnonKey !== "" && services.backendUrl !== "";
}

// The secret store answers failures as rejections; the client treats a failed read as nothing.
const secretStorage = {
  async getItem(key: string): Promise<string | null> {
    try {
      return await authStorage.getItem(key);
    } catch {
      return null;
    }
  },
  async setItem(key: string, value: string): Promise<void> {
    try {
      await authStorage.setItem(key, value);
    } catch (error) {
      console.error("Failed to save to the secret store:", key, error);
      throw error;
    }
  },
  async removeItem(key: string): Promise<void> {
    try {
      await authStorage.removeItem(key);
    } catch (error) {
      console.error("Failed to remove from the secret store:", key, error);
      throw error;
    }
  },
};

/** The client, its library loaded on first use (a program that never signs in never loads it). */
export async function getSupabase(): Promise<SupabaseClient | null> {
  if (client) return client;
  if (!isSupabaseConfigured()) {
    console.warn("The hosted backend is not configured: sign-in is off");
    return null;
  }
  const { createClient } = await import("@supabase/supabase-js");
  // Another call may have made it meanwhile.
  if (client) return client;
  client = createClient(services.backendUrl, services.backendAnonKey, {
    auth: {
      autoRefreshToken: true,
      persistSession: true,
      detectSessionInUrl: false,
      flowType: "pkce",
      storage: secretStorage,
    },
  });
  return client;
}

/** The client's error as the user reads it: a backend that cannot be reached says so. */
function authErrorText(error: { message: string; name?: string; status?: number }): string {
  if (error.name === "AuthRetryableFetchError" || error.status === 0) {
    return `Failed to reach the sign-in service: ${error.message}`;
  }
  return error.message;
}

function messageOf(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && "message" in error) return String((error as { message: unknown }).message);
  return String(error);
}

/** The provider's sign-in address, returning to `redirectTo`; the client does not navigate. */
export async function signInWithOAuth(
  provider: OAuthProvider,
  redirectTo: string,
): Promise<{ url: string | null; error: string | null }> {
  try {
    const supabase = await getSupabase();
    if (!supabase) return { url: null, error: NOT_CONFIGURED };
    const { data, error } = await supabase.auth.signInWithOAuth({
      provider,
      options: { redirectTo, skipBrowserRedirect: true },
    });
    if (error) return { url: null, error: error.message };
    return { url: data.url ?? null, error: null };
  } catch (error) {
    return { url: null, error: messageOf(error) };
  }
}

export async function exchangeCodeForSession(code: string): Promise<{ session: Session | null; error: string | null }> {
  try {
    const supabase = await getSupabase();
    if (!supabase) return { session: null, error: NOT_CONFIGURED };
    const { data, error } = await supabase.auth.exchangeCodeForSession(code);
    if (error) return { session: null, error: authErrorText(error) };
    return { session: data.session ?? null, error: null };
  } catch (error) {
    return { session: null, error: messageOf(error) };
  }
}

/** The stored session, checked with the backend: `refused` when the backend no longer accepts it. */
export async function restoreSession(): Promise<{ session: Session | null; refused: boolean; error: string | null }> {
  try {
    const supabase = await getSupabase();
    if (!supabase) return { session: null, refused: false, error: NOT_CONFIGURED };
    const { data, error } = await supabase.auth.getSession();
    if (error) return { session: null, refused: false, error: error.message };
    if (!data.session) return { session: null, refused: false, error: null };
    const checked = await supabase.auth.getUser();
    if (checked.error) {
      const status = (checked.error as { status?: number }).status ?? 0;
      // 4xx: the backend refused the session; anything else (unreachable, 5xx) keeps it.
      const refused = status >= 400 && status < 500;
      return { session: refused ? null : data.session, refused, error: checked.error.message };
    }
    return { session: { ...data.session, user: checked.data.user }, refused: false, error: null };
  } catch (error) {
    return { session: null, refused: false, error: messageOf(error) };
  }
}

/** Ends the session at the backend and deletes it from the secret store. */
export async function signOut(scope: "global" | "local" = "global"): Promise<{ error: string | null }> {
  try {
    const supabase = await getSupabase();
    if (!supabase) return { error: NOT_CONFIGURED };
    const { error } = await supabase.auth.signOut({ scope });
    if (error) {
      // The session must not outlive a failed sign-out at the backend on this machine.
      await supabase.auth.signOut({ scope: "local" });
      return { error: error.message };
    }
    return { error: null };
  } catch (error) {
    return { error: messageOf(error) };
  }
}

interface UserRow {
  id: string;
  email?: string | null;
  display_name?: string | null;
  avatar_url?: string | null;
  created_at?: string | null;
  updated_at?: string | null;
}

export async function getUserProfile(userId: string): Promise<UserProfile | null> {
  try {
    const supabase = await getSupabase();
    if (!supabase) return null;
    const { data, error } = await supabase.from("users").select("*").eq("id", userId).maybeSingle<UserRow>();
    if (error || !data) return null;
    return {
      id: data.id,
      email: data.email ?? null,
      displayName: data.display_name ?? null,
      avatarUrl: data.avatar_url ?? null,
      createdAt: data.created_at ?? null,
      updatedAt: data.updated_at ?? null,
    };
  } catch {
    return null;
  }
}

export async function updateUserProfile(
  userId: string,
  update: { displayName: string; avatarUrl: string },
): Promise<{ error: string | null }> {
  try {
    const supabase = await getSupabase();
    if (!supabase) return { error: NOT_CONFIGURED };
    const { error } = await supabase
      .from("users")
      .update({ display_name: update.displayName, avatar_url: update.avatarUrl })
      .eq("id", userId);
    return { error: error ? error.message : null };
  } catch (error) {
    return { error: messageOf(error) };
  }
}

export async function uploadAvatar(userId: string, file: File): Promise<{ url: string | null; error: string | null }> {
  try {
    const supabase = await getSupabase();
    if (!supabase) return { url: null, error: NOT_CONFIGURED };
    const refused = checkAvatarFile(file);
    if (refused) return { url: null, error: refused };
    const path = avatarObjectPath(userId, file.name, Date.now());
    const bucket = supabase.storage.from(AVATAR_BUCKET);
    const { error } = await bucket.upload(path, file, { cacheControl: "3600", upsert: true, contentType: file.type });
    if (error) return { url: null, error: error.message };
    return { url: bucket.getPublicUrl(path).data.publicUrl, error: null };
  } catch (error) {
    return { url: null, error: messageOf(error) };
  }
}
