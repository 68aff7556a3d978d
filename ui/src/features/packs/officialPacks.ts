// The six packs that come with the application: their store descriptions and their contents.
import type { SnippetVariable } from "../palette/types";
import type { CommandPackContent, PackMeta, PackSnippet } from "./packFile";

type VariableSpec = [name: string, defaultValue: string, description: string];

interface SnippetSpec {
  title: string;
  tags: ("t1" | "t2")[];
  notes: string;
  command: string;
  pinned?: boolean;
  variables?: VariableSpec[];
}

function variable([name, defaultValue, description]: VariableSpec): SnippetVariable {
  return { name, defaultValue, description, options: [] };
}

function content(folder: string, tags: [string, string][], snippets: SnippetSpec[]): CommandPackContent {
  return {
    folders: [{ localId: "f1", name: folder, sortOrder: 0 }],
    tags: tags.map(([name, color], index) => ({ localId: `t${index + 1}`, name, color })),
    snippets: snippets.map((spec, index): PackSnippet => {
      const snippet: PackSnippet = {
        localId: `s${index + 1}`,
        title: spec.title,
        command: spec.command,
        folderLocalId: "f1",
        tagLocalIds: spec.tags,
        notes: spec.notes,
        isPinned: spec.pinned === true,
      };
      if (spec.variables) snippet.variables = spec.variables.map(variable);
      return snippet;
    }),
  };
}

function meta(id: string, slug: string, name: string, icon: string, category: string, tags: string[], description: string): PackMeta {
  return {
    id,
    slug,
    name,
    description,
    icon,
    category,
    tags,
    author: { type: "official", name: "Tessary" },
    version: { major: 1, minor: 0, patch: 0 },
    visibility: "public",
    stats: { downloads: 0 },
    createdAt: "2024-01-01T00:00:00Z",
    updatedAt: "2024-01-01T00:00:00Z",
  };
}

export const OFFICIAL_PACKS: readonly PackMeta[] = [
  meta("official-git-essentials", "git-essentials", "Git Essentials", "git-branch", "devops",
    ["git", "version-control", "development"], "Essential Git commands for daily development workflow"),
  meta("official-docker-basics", "docker-basics", "Docker Basics", "container", "containers",
    ["docker", "containers", "devops"], "Common Docker commands for container management"),
  meta("official-kubernetes", "kubernetes-commands", "Kubernetes Commands", "server", "containers",
    ["kubernetes", "k8s", "devops", "cloud"], "kubectl commands for Kubernetes cluster management"),
  meta("official-postgresql", "postgresql-queries", "PostgreSQL Queries", "database", "database",
    ["postgresql", "database", "sql"], "Useful PostgreSQL commands and queries"),
  meta("official-linux-admin", "linux-admin", "Linux System Admin", "terminal", "system",
    ["linux", "system", "admin", "unix"], "Essential Linux system administration commands"),
  meta("official-macos-tips", "macos-productivity", "macOS Productivity", "apple", "productivity",
    ["macos", "productivity", "terminal"], "Handy macOS terminal commands and tips"),
];

const branch: VariableSpec = ["branch", "main", "Branch name"];
const container: VariableSpec = ["container", "", "Container ID or name"];
const image: VariableSpec = ["image", "", "Image name"];
const pod: VariableSpec = ["pod", "", "Pod name"];
const namespace: VariableSpec = ["namespace", "default", "Namespace"];
const dbHost: VariableSpec = ["host", "localhost", "Database host"];
const dbUser: VariableSpec = ["user", "postgres", "Username"];
const dbName: VariableSpec = ["database", "", "Database name"];

export const OFFICIAL_PACK_CONTENTS: Readonly<Record<string, CommandPackContent>> = {
  "git-essentials": content("Git Essentials", [["git", "#f97316"], ["basics", "#22c55e"]], [
    { title: "Initialize a new repository", tags: ["t1", "t2"], notes: "Creates a new Git repository in the current directory", command: "git init" },
    { title: "Clone a repository", pinned: true, tags: ["t1"], notes: "Clone a remote repository to your local machine", variables: [["url", "", "Repository URL"]], command: "git clone ${url}" },
    { title: "Check status", pinned: true, tags: ["t1", "t2"], notes: "Show the working tree status", command: "git status" },
    { title: "Stage all changes", tags: ["t1"], notes: "Stage all modified and new files for commit", command: "git add ." },
    { title: "Commit with message", pinned: true, tags: ["t1"], notes: "Create a commit with a descriptive message", variables: [["message", "", "Commit message"]], command: 'git commit -m "${message}"' },
    { title: "Push to remote", tags: ["t1"], notes: "Push commits to remote repository", variables: [branch], command: "git push origin ${branch}" },
    { title: "Pull from remote", tags: ["t1"], notes: "Fetch and merge changes from remote", variables: [branch], command: "git pull origin ${branch}" },
    { title: "Create new branch", tags: ["t1"], notes: "Create and switch to a new branch", variables: [["branch_name", "", "New branch name"]], command: "git checkout -b ${branch_name}" },
    { title: "View commit history", tags: ["t1"], notes: "Show compact commit history", variables: [["count", "10", "Number of commits"]], command: "git log --oneline -n ${count}" },
    { title: "Stash changes", tags: ["t1"], notes: "Temporarily save uncommitted changes", command: "git stash" },
    { title: "Apply stashed changes", tags: ["t1"], notes: "Restore the most recently stashed changes", command: "git stash pop" },
    { title: "Discard local changes", tags: ["t1"], notes: "Discard changes in a specific file", variables: [["file", ".", "File path or . for all"]], command: "git checkout -- ${file}" },
  ]),
  "docker-basics": content("Docker Basics", [["docker", "#2563eb"], ["containers", "#8b5cf6"]], [
    { title: "List running containers", pinned: true, tags: ["t1", "t2"], notes: "Show all running containers", command: "docker ps" },
    { title: "List all containers", tags: ["t1", "t2"], notes: "Show all containers including stopped ones", command: "docker ps -a" },
    { title: "Run container", pinned: true, tags: ["t1"], notes: "Run a container in detached mode", variables: [["name", "", "Container name"], image], command: "docker run -d --name ${name} ${image}" },
    { title: "Stop container", tags: ["t1"], notes: "Stop a running container", variables: [container], command: "docker stop ${container}" },
    { title: "Remove container", tags: ["t1"], notes: "Remove a stopped container", variables: [container], command: "docker rm ${container}" },
    { title: "List images", tags: ["t1"], notes: "Show all downloaded images", command: "docker images" },
    { title: "Pull image", tags: ["t1"], notes: "Download an image from registry", variables: [image, ["tag", "latest", "Image tag"]], command: "docker pull ${image}:${tag}" },
    { title: "View container logs", pinned: true, tags: ["t1"], notes: "Follow container logs in real-time", variables: [container], command: "docker logs -f ${container}" },
    { title: "Execute command in container", pinned: true, tags: ["t1"], notes: "Run a command inside a running container", variables: [container, ["command", "/bin/sh", "Command to run"]], command: "docker exec -it ${container} ${command}" },
    { title: "Build image", tags: ["t1"], notes: "Build an image from Dockerfile", variables: [["name", "", "Image name"], ["tag", "latest", "Image tag"]], command: "docker build -t ${name}:${tag} ." },
  ]),
  "kubernetes-commands": content("Kubernetes Commands", [["kubernetes", "#326ce5"], ["k8s", "#22c55e"]], [
    { title: "Get all pods", pinned: true, tags: ["t1", "t2"], notes: "List all pods in all namespaces", command: "kubectl get pods -A" },
    { title: "Get pods in namespace", tags: ["t1"], notes: "List pods in a specific namespace", variables: [["namespace", "default", "Namespace name"]], command: "kubectl get pods -n ${namespace}" },
    { title: "Describe pod", tags: ["t1"], notes: "Show detailed information about a pod", variables: [pod, namespace], command: "kubectl describe pod ${pod} -n ${namespace}" },
    { title: "View pod logs", pinned: true, tags: ["t1"], notes: "Follow pod logs in real-time", variables: [pod, namespace], command: "kubectl logs -f ${pod} -n ${namespace}" },
    { title: "Get all services", tags: ["t1"], notes: "List all services in all namespaces", command: "kubectl get svc -A" },
    { title: "Get deployments", tags: ["t1"], notes: "List deployments in a namespace", variables: [namespace], command: "kubectl get deployments -n ${namespace}" },
    { title: "Apply configuration", pinned: true, tags: ["t1"], notes: "Apply a configuration from a YAML file", variables: [["file", "", "YAML file path"]], command: "kubectl apply -f ${file}" },
    { title: "Delete resource", tags: ["t1"], notes: "Delete a Kubernetes resource", variables: [["resource", "pod", "Resource type"], ["name", "", "Resource name"], namespace], command: "kubectl delete ${resource} ${name} -n ${namespace}" },
    { title: "Port forward", tags: ["t1"], notes: "Forward a local port to a pod", variables: [pod, ["local_port", "8080", "Local port"], ["remote_port", "80", "Remote port"], namespace], command: "kubectl port-forward ${pod} ${local_port}:${remote_port} -n ${namespace}" },
    { title: "Get cluster info", tags: ["t1", "t2"], notes: "Display cluster information", command: "kubectl cluster-info" },
  ]),
  "postgresql-queries": content("PostgreSQL Queries", [["postgresql", "#336791"], ["database", "#f59e0b"]], [
    { title: "Connect to database", pinned: true, tags: ["t1", "t2"], notes: "Connect to a PostgreSQL database", variables: [dbHost, dbUser, dbName], command: "psql -h ${host} -U ${user} -d ${database}" },
    { title: "List databases", tags: ["t1"], notes: "List all databases (psql command)", command: "\\l" },
    { title: "List tables", tags: ["t1"], notes: "List all tables in current database (psql)", command: "\\dt" },
    { title: "Describe table", tags: ["t1"], notes: "Show table structure (psql)", variables: [["table", "", "Table name"]], command: "\\d ${table}" },
    { title: "Create database", tags: ["t1", "t2"], notes: "Create a new database", variables: [["name", "", "Database name"]], command: "CREATE DATABASE ${name};" },
    { title: "Backup database", pinned: true, tags: ["t1", "t2"], notes: "Create a database backup", variables: [dbHost, dbUser, dbName, ["file", "backup.sql", "Output file"]], command: "pg_dump -h ${host} -U ${user} ${database} > ${file}" },
    { title: "Restore database", pinned: true, tags: ["t1", "t2"], notes: "Restore a database from backup", variables: [dbHost, dbUser, dbName, ["file", "backup.sql", "Backup file"]], command: "psql -h ${host} -U ${user} -d ${database} < ${file}" },
    { title: "Show active connections", tags: ["t1"], notes: "Show all active database connections", command: "SELECT * FROM pg_stat_activity WHERE state = 'active';" },
  ]),
  "linux-admin": content("Linux System Admin", [["linux", "#fcc624"], ["admin", "#ef4444"]], [
    { title: "Check disk usage", pinned: true, tags: ["t1", "t2"], notes: "Display disk space usage in human-readable format", command: "df -h" },
    { title: "Check memory usage", pinned: true, tags: ["t1", "t2"], notes: "Display memory usage in human-readable format", command: "free -h" },
    { title: "Find large files", tags: ["t1"], notes: "Find files larger than specified size", variables: [["path", "/", "Search path"], ["size", "100M", "Minimum size (e.g., 100M, 1G)"]], command: "find ${path} -type f -size +${size} -exec ls -lh {} \\;" },
    { title: "View system processes", pinned: true, tags: ["t1", "t2"], notes: "Interactive process viewer", command: "htop" },
    { title: "Check open ports", tags: ["t1", "t2"], notes: "Show listening ports and processes", command: "ss -tulpn" },
    { title: "View system logs", tags: ["t1"], notes: "Follow system logs in real-time", command: "journalctl -f" },
    { title: "Check system uptime", tags: ["t1"], notes: "Show how long the system has been running", command: "uptime" },
    { title: "Manage systemd service", pinned: true, tags: ["t1", "t2"], notes: "Start, stop, restart, or check status of a service", variables: [["action", "status", "start/stop/restart/status"], ["service", "", "Service name"]], command: "sudo systemctl ${action} ${service}" },
    { title: "Change file permissions", tags: ["t1"], notes: "Change file permissions", variables: [["mode", "755", "Permission mode"], ["file", "", "File path"]], command: "chmod ${mode} ${file}" },
    { title: "Search for text in files", tags: ["t1"], notes: "Recursively search for text pattern in files", variables: [["pattern", "", "Search pattern"], ["path", ".", "Search path"]], command: 'grep -rn "${pattern}" ${path}' },
  ]),
  "macos-productivity": content("macOS Productivity", [["macos", "#000000"], ["productivity", "#10b981"]], [
    { title: "Show hidden files in Finder", pinned: true, tags: ["t1", "t2"], notes: "Toggle visibility of hidden files in Finder", command: "defaults write com.apple.finder AppleShowAllFiles -bool true && killall Finder" },
    { title: "Hide hidden files in Finder", tags: ["t1"], notes: "Hide hidden files in Finder", command: "defaults write com.apple.finder AppleShowAllFiles -bool false && killall Finder" },
    { title: "Flush DNS cache", pinned: true, tags: ["t1", "t2"], notes: "Clear DNS cache", command: "sudo dscacheutil -flushcache; sudo killall -HUP mDNSResponder" },
    { title: "Open current folder in Finder", pinned: true, tags: ["t1"], notes: "Open current directory in Finder", command: "open ." },
    { title: "Copy file path to clipboard", tags: ["t1", "t2"], notes: "Copy current directory path to clipboard", command: "pwd | pbcopy" },
    { title: "Prevent Mac from sleeping", tags: ["t1", "t2"], notes: "Keep Mac awake (press Ctrl+C to stop)", command: "caffeinate -d" },
    { title: "Show Wi-Fi password", tags: ["t1"], notes: "Retrieve saved Wi-Fi password", variables: [["ssid", "", "Wi-Fi network name"]], command: 'security find-generic-password -wa "${ssid}"' },
    { title: "Take screenshot to clipboard", tags: ["t1", "t2"], notes: "Capture screen to clipboard", command: "screencapture -c" },
    { title: "List installed apps", tags: ["t1"], notes: "Show all installed applications", command: "ls /Applications" },
    { title: "Update Homebrew packages", pinned: true, tags: ["t1", "t2"], notes: "Update Homebrew and all installed packages", command: "brew update && brew upgrade" },
  ]),
};
