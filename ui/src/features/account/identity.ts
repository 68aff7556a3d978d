// The names the account shows and passes on.

export interface AuthUserLike {
  id: string;
  email?: string | null;
  user_metadata?: Record<string, unknown> | null;
}

/** The user's own name: `full_name` of the metadata, else `name`, else none. */
export function displayNameOf(user: AuthUserLike | null | undefined): string | null {
  const metadata = user?.user_metadata ?? {};
  for (const key of ["full_name", "name"]) {
    const value = metadata[key];
    if (typeof value === "string" && value !== "") return value;
  }
  return null;
}

/** What the account view shows: the profile's display name, else the e-mail before "@". */
export function shownName(displayName: string | null | undefined, email: string | null | undefined): string {
  if (displayName) return displayName;
  const address = email ?? "";
  const at = address.indexOf("@");
  return at >= 0 ? address.slice(0, at) : address;
}
